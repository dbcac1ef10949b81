/*
 * Log entries arrive through write(), which appends text and level to two parallel vectors; the
 * queries flush the log, then scan or hand over what has gathered there.
 */
#include "log_capture.h"

LogCapture::LogCapture(int32_t level, uint32_t includeTags) : m_ownsLog(!TLog::isRunning())
{
    if (m_ownsLog)
        TLog::init();
    // Lines written before the capture began are delivered to the others, not kept here.
    TLog::flushAll();
    // The filter is set before registering, so no entry is delivered under other settings.
    minLevel = level;
    includeMask = includeTags;
    TLog::addListener(this);
}

LogCapture::~LogCapture()
{
    TLog::flushAll();
    TLog::removeListener(this);
    if (m_ownsLog)
        TLog::shutdown();
}

void LogCapture::write(const TLogEntry& entry)
{
    m_lines.emplace_back(entry.text);
    m_levels.push_back(entry.level);
}

const std::vector<std::string>& LogCapture::lines()
{
    TLog::flushAll();
    // This refers to the live vector, so a later write() can invalidate its iterators and take()
    // empties it.
    return m_lines;
}

std::string LogCapture::text()
{
    std::string all;
    for (const std::string& line : lines())
        all += line + "\n";
    return all;
}

bool LogCapture::contains(const std::string& part)
{
    return count(part) > 0;
}

size_t LogCapture::count(const std::string& part)
{
    size_t n = 0;
    // Adds 0 or 1 for each line: a line holding the part twice counts once, and an empty part
    // matches every line.
    for (const std::string& line : lines())
        n += line.find(part) != std::string::npos;
    return n;
}

std::vector<std::string> LogCapture::linesAtLeast(int32_t level)
{
    TLog::flushAll();
    std::vector<std::string> found;
    for (size_t i = 0; i < m_lines.size(); i++)
        if (m_levels[i] >= level)
            found.push_back(m_lines[i]);
    return found;
}

size_t LogCapture::errorCount()
{
    TLog::flushAll();
    size_t n = 0;
    for (int32_t level : m_levels)
        n += level >= LOG_ERROR;
    return n;
}

std::vector<std::string> LogCapture::take()
{
    TLog::flushAll();
    std::vector<std::string> out;
    out.swap(m_lines);
    // Cleared with the texts, because linesAtLeast() pairs both vectors by index.
    m_levels.clear();
    return out;
}
