// Feeds arbitrary bytes to the HTTP reply reader as if a server sent them, in pieces of the
// sizes the input's first byte picks: a malformed or hostile reply must end in a result,
// never in a crash, a hang or memory beyond the limits.
#include "os/net/http_client.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class PiecewiseSource : public THttpByteSource {
public:
    PiecewiseSource(const uint8_t* data, size_t size, size_t piece) : m_data(data), m_size(size), m_piece(piece) {}
    int64_t read(void* buffer, size_t count) override
    {
        size_t n = m_size - m_at;
        n = n < count ? n : count;
        n = n < m_piece ? n : m_piece;
        memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return int64_t(n);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_piece;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0] % 16) + 1;
    PiecewiseSource source(data + 1, size - 1, piece == 16 ? 65536 : piece);
    THttpLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 4096;
    THttpCountingSink body;
    THttpResponse response;
    const bool ok = response.readResponse(source, body, limits);
    if (body.bytes > size_t(limits.maxBodyBytes))
        __builtin_trap();
    if (ok && response.statusCode != 200)
        __builtin_trap();
    THttpUrl url;
    parseHttpUrl(std::string(reinterpret_cast<const char*>(data), size), url);
    return 0;
}
