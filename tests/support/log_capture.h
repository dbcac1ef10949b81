// Collects the text of the log lines delivered while it lives, for tests that check what was
// reported. It starts the log when none is running and then also shuts it down at the end;
// every read flushes first, so a line written just before is already there. One test thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tlib/base/tlog.h"

class LogCapture : public TLogListener {
public:
    // Lines below minLevel, and lines carrying none of the tags in includeTags, are not kept.
    explicit LogCapture(int32_t minLevel = LOG_DEBUG, uint32_t includeTags = 0xFFFFFFFFu);
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void write(const TLogEntry& entry) override;

    // Every kept line so far, oldest first.
    const std::vector<std::string>& lines();
    // The same, one a line: what a failed check shows of the log.
    std::string text();
    // True when some kept line contains `part`.
    bool contains(const std::string& part);
    // How many kept lines contain `part`.
    size_t count(const std::string& part);
    // How many kept lines were written at ERROR level or above. The kept text carries no level
    // word, so a search for "ERROR" in it would never find an error line.
    size_t errorCount();
    // The kept lines written at `level` or above (LOG_WARNING: the warnings and the errors).
    std::vector<std::string> linesAtLeast(int32_t level);
    // The kept lines; the capture starts empty again.
    std::vector<std::string> take();

private:
    std::vector<std::string> m_lines;
    std::vector<int32_t> m_levels; // level of each kept line
    bool m_ownsLog;
};
