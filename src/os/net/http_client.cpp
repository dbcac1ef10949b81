// The HTTP client: URL splitting, the request, and a reply reader that trusts nothing it reads.
#include "os/net/http_client.h"

#include <cstring>

#include "os/net/tcp_socket.h"

namespace {

const size_t kReadBufferBytes = 64 * 1024;
const size_t kChunkLineBytes = 1024;  // a chunk size with any extension
const int32_t kMaxInterimReplies = 8; // "100 Continue" and friends before the real status

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        begin++;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        end--;
    return text.substr(begin, end - begin);
}

// Changes A to Z only, so the result does not depend on the locale and other bytes pass through as
// they are.
std::string lowered(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// A decimal length: digits only, no sign, at most 18 of them.
bool parseLength(const std::string& text, int64_t& out)
{
    // Eighteen digits give at most 999999999999999999, which fits in an int64_t, so the sum below
    // cannot overflow.
    if (text.empty() || text.size() > 18)
        return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    // Written on success only; after a failure the caller's value is unchanged, which is how a
    // default port survives until a valid one replaces it.
    out = value;
    return true;
}

// Reads a byte source through a buffer; lines and body bytes come from the same buffer.
class ReplyReader {
public:
    // Keeps references to both arguments, so they must outlive the reader. Causes of failure go
    // straight into the response's error.
    ReplyReader(THttpByteSource& source, THttpResponse& response) : m_source(source), m_response(response)
    {
        m_buffer = new char[kReadBufferBytes];
    }
    ~ReplyReader() { delete[] m_buffer; }

    // LINE_END means the stream ended cleanly between two lines. An end in the middle of a line is
    // LINE_ERROR, since that line was cut off.
    enum LineResult { LINE_OK, LINE_END, LINE_ERROR, LINE_TOO_LONG };

    // One line without its "\r\n" or "\n", at most maxBytes long (the terminator included).
    LineResult readLine(std::string& line, size_t maxBytes)
    {
        line.clear();
        for (;;) {
            if (m_at == m_size) {
                const int r = fill();
                if (r < 0)
                    return LINE_ERROR;
                if (r == 0)
                    return line.empty() ? LINE_END : LINE_ERROR;
            }
            const char* start = m_buffer + m_at;
            const char* end = static_cast<const char*>(memchr(start, '\n', m_size - m_at));
            const size_t take = end ? size_t(end - start) : m_size - m_at;
            // Checked before appending, so the line never grows past the limit. The 1 stands for
            // the "\n", which is either here or still to come. With maxBytes 3, a lone "\r\n"
            // counts as 1 + 1 = 2 and passes.
            if (line.size() + take + 1 > maxBytes)
                return LINE_TOO_LONG;
            line.append(start, take);
            m_at += take;
            m_lineBytes += take;
            if (end) {
                m_at++;
                m_lineBytes++;
                // The "\r" is looked for in the assembled line and not in the buffer, because it
                // may have been the last byte of one fill and the "\n" the first of the next.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return LINE_OK;
            }
        }
    }

    // Up to count bytes into the sink; the number copied, or -1 on error. Stops early at the end.
    int64_t copy(THttpBodySink& sink, int64_t count)
    {
        // A short count is no error here: callers that know the length compare the result with
        // what they asked for, which catches both an early end and -1.
        int64_t copied = 0;
        while (copied < count) {
            if (m_at == m_size) {
                const int r = fill();
                if (r < 0)
                    return -1;
                if (r == 0)
                    break;
            }
            const int64_t available = int64_t(m_size - m_at);
            // Never takes more than was asked for, so the bytes after a chunk stay in the buffer
            // for the next readLine.
            const int64_t take = available < count - copied ? available : count - copied;
            if (!sink.write(m_buffer + m_at, size_t(take))) {
                m_response.error = "the body could not be stored";
                return -1;
            }
            m_at += size_t(take);
            copied += take;
        }
        return copied;
    }

    // Bytes read as header lines so far.
    size_t lineBytes() const { return m_lineBytes; }

private:
    // 1 when bytes arrived, 0 at the end of the stream, -1 on error.
    int fill()
    {
        // Overwrites the buffer from its start, so it may be called only once everything in it is
        // used up, that is when m_at equals m_size.
        const int64_t r = m_source.read(m_buffer, kReadBufferBytes);
        if (r < 0) {
            // The source may already have noted a more exact cause, as SocketSource does; the
            // general text must not replace it.
            if (m_response.error.empty())
                m_response.error = "the connection failed or timed out";
            return -1;
        }
        m_at = 0;
        m_size = size_t(r);
        return r > 0 ? 1 : 0;
    }

    THttpByteSource& m_source;
    THttpResponse& m_response;
    char* m_buffer = nullptr;
    // The unread bytes are those from m_at up to m_size; equal values mean that the buffer is
    // empty and needs a fill.
    size_t m_at = 0;
    size_t m_size = 0;
    // Raised by readLine alone, terminators included; it is not reset between interim replies, so
    // their headers count together with the final ones.
    size_t m_lineBytes = 0;
};

// Lets ReplyReader read from a socket. The deadline is a point in time and not a duration per
// read, so a server that sends a few bytes at a time cannot stretch the whole transfer.
class SocketSource : public THttpByteSource {
public:
    SocketSource(TTcpSocket& socket, int64_t deadlineMs, THttpResponse& response)
        : m_socket(socket), m_deadline(deadlineMs), m_response(response)
    {
    }
    int64_t read(void* buffer, size_t count) override
    {
        const int64_t r = m_socket.read(buffer, count, m_deadline);
        if (r < 0 && m_response.error.empty())
            m_response.error = m_socket.error();
        return r;
    }

private:
    TTcpSocket& m_socket;
    int64_t m_deadline;
    THttpResponse& m_response;
};

// The host as a URL or Host line writes it: an IPv6 address in brackets.
std::string hostForUrl(const std::string& host)
{
    // parseHttpUrl strips the brackets and cuts an unbracketed host at its first colon, so a colon
    // left in a host means it was written in brackets.
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

// The first cause wins: a socket or sink error noted deeper down stays, and the caller's text is
// used only when there is none. Returns false so that callers can fail in one statement.
bool failWith(THttpResponse& response, const char* text)
{
    if (response.error.empty())
        response.error = text;
    return false;
}

// Each pass handles one chunk: its size line, its bytes, and the line break that closes them. A
// chunk of size 0 ends the body. Data reaches the sink as it arrives, so after a failure the sink
// may hold part of a body.
bool readChunkedBody(ReplyReader& reader, THttpResponse& response, THttpBodySink& body, const THttpLimits& limits)
{
    int64_t total = 0;
    std::string line;
    for (;;) {
        if (reader.readLine(line, kChunkLineBytes) != ReplyReader::LINE_OK)
            return failWith(response, "the chunked body ended before its last chunk");
        // Hexadecimal digits, then nothing, blanks or an extension after ';'.
        size_t digits = 0;
        int64_t size = 0;
        for (; digits < line.size(); digits++) {
            const char c = line[digits];
            int value;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            else
                break;
            // Fifteen hexadecimal digits stay below 2^60, so size cannot overflow. "1a" gives 1 *
            // 16 + 10 = 26.
            if (digits >= 15)
                return failWith(response, "a chunk size is too long");
            size = size * 16 + value;
        }
        // The end of the line is treated like a ';', so a bare size passes the same test as one
        // with an extension, while "1g" fails on its 'g'.
        const char after = digits < line.size() ? line[digits] : ';';
        if (digits == 0 || (after != ';' && after != ' ' && after != '\t'))
            return failWith(response, "a chunk size is not a hexadecimal number");
        if (size == 0) {
            // Trailer fields up to the empty line; a server that closes right away is done too.
            for (;;) {
                const ReplyReader::LineResult r = reader.readLine(line, size_t(limits.maxHeaderBytes));
                if (r == ReplyReader::LINE_END || (r == ReplyReader::LINE_OK && line.empty()))
                    return true;
                if (r != ReplyReader::LINE_OK || reader.lineBytes() > size_t(limits.maxHeaderBytes) * 2)
                    return failWith(response, "the trailer after the last chunk is malformed or too long");
            }
        }
        // Compares with the room that is left instead of adding size to total, and does so before
        // any byte is copied. With a limit of 100 and 90 stored, a chunk of 20 fails because 20 >
        // 10.
        if (size > limits.maxBodyBytes - total)
            return failWith(response, "the body is larger than allowed");
        if (reader.copy(body, size) != size)
            return failWith(response, "the body ended inside a chunk");
        total += size;
        // Three bytes are enough for the "\r\n" expected here; if the chunk runs on past its
        // stated size, the line is not empty or too long, and reading stops at once.
        if (reader.readLine(line, 3) != ReplyReader::LINE_OK || !line.empty())
            return failWith(response, "a chunk does not end with a line break");
    }
}

} // namespace

// Clears out first and sets its host and port last. After false, out may be partly filled and must
// not be used.
bool parseHttpUrl(const std::string& url, THttpUrl& out)
{
    out = THttpUrl();
    size_t at;
    if (startsWithNoCase(url, "http://")) {
        at = 7;
    } else if (startsWithNoCase(url, "https://")) {
        out.secure = true;
        at = 8;
    } else {
        return false;
    }
    // The path starts at the first "/" after the host; without one the URL names no file.
    const size_t slash = url.find('/', at);
    if (slash == std::string::npos)
        return false;
    const std::string authority = url.substr(at, slash - at);
    out.path = url.substr(slash);
    // Fragments are the browser's; user names and passwords have no place in our requests.
    const size_t hash = out.path.find('#');
    // "/a?b#c" is requested as "/a?b"; the query stays part of the path.
    if (hash != std::string::npos)
        out.path.resize(hash);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    for (char c : out.path)
        if (c <= ' ' || c == 0x7f)
            return false;  // no line breaks or blanks smuggled into the request line
    std::string host = authority;
    int64_t port = out.secure ? 443 : 80;
    if (authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        // The colons inside the brackets belong to the host, so the port is searched for only
        // after the closing one. An empty pair gives an empty host, which is refused below.
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            // After the bracket only ":" and a port may follow. A colon with nothing behind it
            // passes an empty text to parseLength, which refuses it.
            if (authority[close + 1] != ':' || !parseLength(authority.substr(close + 2), port))
                return false;
        }
    } else {
        // Splits at the first colon. A second one lands in the port text and fails there, so an
        // address containing colons is accepted only in brackets.
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            if (!parseLength(authority.substr(colon + 1), port))
                return false;
        }
    }
    // parseLength lets through up to 18 digits, so the range is tested while port is still 64 bits
    // wide; the later cast to int32_t then loses nothing.
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    // The host is copied into the Host line, so only these characters may pass. This also refuses
    // a '?' or '#' that came before the first slash.
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '_'))
            return false;
    out.host = host;
    out.port = int32_t(port);
    return true;
}

// Reads status lines and headers until a final reply arrives, then chooses how the body is
// delimited: chunks first, then Content-Length, otherwise the end of the connection. On false,
// statusCode and location keep what was read, and request relies on them to follow a redirect.
bool THttpResponse::readResponse(THttpByteSource& in, THttpBodySink& body, const THttpLimits& limits)
{
    *this = THttpResponse();
    ReplyReader reader(in, *this);
    const size_t headerLimit = size_t(limits.maxHeaderBytes);
    std::string line;
    bool chunked = false;
    bool haveLength = false;
    for (int32_t reply = 0;; reply++) {
        // The count includes the final reply: replies 0 to 7 are read, and if the eighth is still
        // an interim one, the next pass gives up.
        if (reply >= kMaxInterimReplies)
            return failWith(*this, "too many interim replies");
        const ReplyReader::LineResult r = reader.readLine(line, headerLimit);
        if (r == ReplyReader::LINE_TOO_LONG)
            return failWith(*this, "the status line is too long");
        if (r != ReplyReader::LINE_OK)
            return failWith(*this, "the reply ended before its status line");
        // "HTTP/1.1 200 OK": a three-digit code after the version.
        const size_t space = line.find(' ');
        // The length test comes before the digits are indexed. In "HTTP/1.1 200 OK" the space is
        // at 8, the digits at 9 to 11 and the next space at 12. The reason may be missing, but a
        // fourth digit is refused.
        if (!startsWithNoCase(line, "HTTP/") || space == std::string::npos || line.size() < space + 4 ||
            line[space + 1] < '1' || line[space + 1] > '5' || line[space + 2] < '0' || line[space + 2] > '9' ||
            line[space + 3] < '0' || line[space + 3] > '9' || (line.size() > space + 4 && line[space + 4] != ' '))
            return failWith(*this, "the status line is malformed");
        statusCode = (line[space + 1] - '0') * 100 + (line[space + 2] - '0') * 10 + (line[space + 3] - '0');
        statusText = line.size() > space + 5 ? trimmed(line.substr(space + 5)) : std::string();

        for (;;) {
            const ReplyReader::LineResult h = reader.readLine(line, headerLimit);
            // readLine limits each single line; the second test limits the sum of all lines so
            // far, so many short headers cannot add up without end.
            if (h == ReplyReader::LINE_TOO_LONG || reader.lineBytes() > headerLimit)
                return failWith(*this, "the headers are too long");
            if (h != ReplyReader::LINE_OK)
                return failWith(*this, "the reply ended inside its headers");
            if (line.empty())
                break;
            const size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                return failWith(*this, "a header line has no name");
            const std::string name = lowered(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            if (name == "content-length") {
                int64_t length = 0;
                // A repeated header is accepted if it gives the same number; 5 followed by 7
                // fails, because the end of the body would be ambiguous.
                if (!parseLength(value, length) || (haveLength && length != contentLength))
                    return failWith(*this, "the Content-Length header is not one valid number");
                contentLength = length;
                haveLength = true;
            } else if (name == "transfer-encoding") {
                const std::string coding = lowered(value);
                const size_t comma = coding.rfind(',');
                chunked = trimmed(comma == std::string::npos ? coding : coding.substr(comma + 1)) == "chunked";
                if (!chunked)
                    return failWith(*this, "the transfer coding is not supported");
            } else if (name == "content-type") {
                // Drops parameters: "text/html; charset=utf-8" becomes "text/html". When no
                // separator is found, end is npos and the whole value is kept.
                const size_t end = value.find_first_of("; \t");
                contentType = value.substr(0, end);
            } else if (name == "location") {
                location = value;
            }
        }
        // "100 Continue" and other interim replies come before the real one.
        if (statusCode >= 200)
            break;
        // Lengths and codings announced by an interim reply must not decide how the final reply's
        // body is read, nor clash with its Content-Length.
        chunked = false;
        haveLength = false;
        contentLength = 0;
    }

    // Success is 200 alone; even 204 or 206 count as failures. Returning before the body is
    // touched keeps redirect and error pages out of the sink, so the caller's sink receives only
    // bytes of a 200 reply.
    if (statusCode != 200) {
        error = "the server answered " + std::to_string(statusCode) + (statusText.empty() ? "" : " " + statusText);
        return false;
    }
    // Chunks take precedence when both headers are present, as HTTP requires.
    if (chunked)
        return readChunkedBody(reader, *this, body, limits);
    if (haveLength) {
        // Refused from the header alone, before anything is stored.
        if (contentLength > limits.maxBodyBytes)
            return failWith(*this, "the body is larger than allowed");
        if (reader.copy(body, contentLength) != contentLength)
            return failWith(*this, "the body ended before its Content-Length");
        return true;
    }
    // Neither a length nor chunks: the body runs to the end of the connection.
    if (reader.copy(body, limits.maxBodyBytes) < 0)
        return failWith(*this, "the body could not be read");
    // One byte more tells a body of exactly the limit from a larger one, without storing it.
    THttpCountingSink beyond;
    // Gives 1 when there is more, 0 at the end and -1 on an error. With a limit of 100, the first
    // 100 bytes are already in the caller's sink when byte 101 makes the call fail.
    const int64_t extra = reader.copy(beyond, 1);
    if (extra != 0)
        return failWith(*this, extra > 0 ? "the body is larger than allowed" : "the body could not be read");
    return true;
}

bool THttpResponse::get(const std::string& url, THttpBodySink& body, const THttpLimits& limits)
{
    return request("GET", url, nullptr, 0, body, limits);
}

bool THttpResponse::post(const std::string& url, const void* bytes, size_t count, THttpBodySink& body,
                         const THttpLimits& limits)
{
    // The pointer and not the count decides whether a body is announced: non-null bytes with count
    // 0 send "Content-Length: 0".
    return request("POST", url, bytes, count, body, limits);
}

bool THttpResponse::request(const char* method, const std::string& firstUrl, const void* bytes, size_t count,
                            THttpBodySink& body, const THttpLimits& limits)
{
    // Computed once, before the loop, so that all redirects together share one time limit instead
    // of each starting a new one.
    const int64_t deadline = (limits.clock ? limits.clock->nowMs() : netNowMs()) + limits.timeoutMs;
    std::string url = firstUrl;
    // One pass per address, each with a cleared response and a connection of its own.
    for (int32_t redirects = 0;; redirects++) {
        *this = THttpResponse();
        THttpUrl parts;
        if (!parseHttpUrl(url, parts)) {
            statusText = "Malformed URL";
            return failWith(*this, "the URL is not an http or https address");
        }
        TTcpSocket socket;
        socket.setClock(limits.clock);
        const int64_t left = deadline - socket.nowMs();
        // The smaller of the connect limit and the time left: with 3000 ms left and a limit of
        // 5000 it is 3000. At zero or below no connection is tried, and since the socket then has
        // no error to report, the text is set here.
        const int32_t connectTimeout = int32_t(left < limits.connectTimeoutMs ? left : limits.connectTimeoutMs);
        if (connectTimeout <= 0 || !socket.connect(parts.host.c_str(), parts.port, connectTimeout)) {
            error = connectTimeout <= 0 ? "timed out" : socket.error();
            return false;
        }
        // Has to come before the first write, so that the path and the body already travel
        // encrypted.
        if (parts.secure && !socket.startTls(parts.host.c_str(), deadline)) {
            error = socket.error();
            return false;
        }
        // "Connection: close" makes the server end the connection after its reply, which
        // readResponse needs to find the end of a body without length or chunks. The path holds no
        // blanks or line breaks, as parseHttpUrl refuses them, so the request line stays whole.
        std::string head = std::string(method) + " " + parts.path + " HTTP/1.1\r\nHost: " + hostForUrl(parts.host) +
                           "\r\nConnection: close\r\n";
        if (bytes)
            head += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(count) + "\r\n";
        head += "\r\n";
        if (!socket.writeAll(head.data(), head.size(), deadline) ||
            (bytes && count > 0 && !socket.writeAll(bytes, count, deadline))) {
            error = socket.error();
            return false;
        }
        SocketSource source(socket, deadline, *this);
        if (readResponse(source, body, limits))
            return true;
        const bool redirect = statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 ||
                              statusCode == 308;
        // A request that carries bytes is not sent on to another address; the caller gets false
        // with the redirect's status and location to decide for itself.
        if (!redirect || location.empty() || bytes)
            return false;
        // redirects counts those already followed: a maximum of 3 allows four requests, and a
        // maximum of 0 follows none.
        if (redirects >= limits.maxRedirects) {
            error = "too many redirects";
            return false;
        }
        std::string next = location;
        // Tested before the single '/', which would match as well. "//host/x" takes over just the
        // scheme, while "/x" stays on the same host and port. Other relative forms, such as "x/y",
        // pass unchanged and are refused by the parser below.
        if (startsWithNoCase(next, "//"))
            next = (parts.secure ? "https:" : "http:") + next;
        else if (!next.empty() && next[0] == '/')
            next = (parts.secure ? "https://" : "http://") + hostForUrl(parts.host) + ":" + std::to_string(parts.port) + next;
        THttpUrl target;
        if (!parseHttpUrl(next, target)) {
            error = "a redirect leads to an address that is not http or https";
            return false;
        }
        // An encrypted request never continues in the clear.
        if (parts.secure && !target.secure) {
            error = "a redirect leads from https to http";
            return false;
        }
        // Becomes the address of the next pass, which parses it again; target served only for the
        // checks above.
        url = next;
    }
}
