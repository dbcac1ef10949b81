// The PROS service as a test's HTTP server on 127.0.0.1: the credential check, the Steam sign-in,
// a catalogue of mods with their archives, publishing (image, mod, archive, version), the account
// link, telemetry events and crash reports, on the paths and JSON the stand-in sends
// (src/platform/pros/prosdk_http.h). A test can replace the reply of a
// path by raw text, or make it hang, to see how bad replies are handled. Every request's
// method, path and body are kept for the test to read.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "local_http_server.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tqrcode.h"

class ProsServiceServer {
public:
    struct Received {
        std::string method;
        std::string path;
        std::string body;
    };
    // A mod of the catalogue: its JSON object and, under "/files/<id>-<version>", its archive.
    struct Mod {
        std::string id;
        std::string version = "1";
        std::string archive;
        bool subscribed = true;
    };

    // `clock`: the clock its connections wait on (LocalHttpServer), the test's driven one.
    explicit ProsServiceServer(const TNetClock* clock = nullptr)
        : m_server([this](TTcpSocket& client, const std::string& head) { serve(client, head); }, clock)
    {
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_server.port()); }

    void addMod(const Mod& mod)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_mods.push_back(mod);
    }
    // The reply of a path (without its query) becomes this raw text, sent as it stands.
    void replaceReply(const std::string& path, const std::string& raw)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_raw[path] = raw;
    }
    // Requests of this path get the head of a reply and then nothing until the client gives up
    // (closes the connection) or the server ends.
    void hang(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hanging[path] = true;
    }
    void setAccountStatus(int32_t status) { m_accountStatus = status; }
    // The only application credential the service accepts; until set it accepts any.
    void acceptCredential(const std::string& credential)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_credential = credential;
    }

    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }
    // The bodies of the POST requests to a path, in order.
    std::vector<std::string> bodiesOf(const std::string& path)
    {
        std::vector<std::string> bodies;
        for (const Received& r : received())
            if (r.method == "POST" && r.path == path)
                bodies.push_back(r.body);
        return bodies;
    }
    // How many GET requests asked for a path.
    int gets(const std::string& path)
    {
        int n = 0;
        for (const Received& r : received())
            n += r.method == "GET" && r.path == path;
        return n;
    }
    // The QR code link the service hands out.
    static std::string qrLink() { return "https://pros.example/link?code=7"; }

    // Sends a whole reply: status 200 with the body, or the status alone.
    static void reply(TTcpSocket& client, int status, const std::string& body,
                      const char* type = "application/json")
    {
        std::string text = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Failed") +
                           "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
        sendHttpText(client, text);
    }

private:
    static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

    std::string modJson(const Mod& mod) const
    {
        const std::string file = "/files/" + mod.id + "-" + mod.version;
        return "{\"id\":" + quoted(mod.id) + ",\"name\":" + quoted(mod.id) + ",\"author\":\"someone\"" +
               ",\"versionId\":" + quoted(mod.version) + ",\"versionNumber\":" + quoted(mod.version) +
               ",\"downloadUrl\":" + quoted(url() + file) + ",\"downloadSize\":" + std::to_string(mod.archive.size()) +
               ",\"likes\":3,\"tags\":[\"tools\"],\"subscribed\":" + (mod.subscribed ? "true" : "false") + "}";
    }

    void serve(TTcpSocket& client, const std::string& head)
    {
        const size_t space = head.find(' ');
        const size_t end = head.find(' ', space + 1);
        if (space == std::string::npos || end == std::string::npos)
            return;
        Received r;
        r.method = head.substr(0, space);
        const std::string target = head.substr(space + 1, end - space - 1);
        r.path = target.substr(0, target.find('?'));
        const size_t length = head.find("Content-Length: ");
        if (length != std::string::npos) {
            const size_t size = size_t(std::stoul(head.substr(length + 16)));
            r.body.resize(size);
            size_t got = 0;
            while (got < size) {
                const int64_t n = client.read(&r.body[got], size - got, client.nowMs() + LocalHttpServer::kHangGuardMs);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
        }
        std::string raw;
        bool hanging = false;
        std::vector<Mod> mods;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_received.push_back(r);
            if (m_raw.count(r.path))
                raw = m_raw[r.path];
            hanging = m_hanging.count(r.path) != 0;
            mods = m_mods;
        }
        if (hanging) {
            // Connections are served one after another: one held open after its client gave up
            // kept every later request waiting, and a request whose time-out began after the
            // test had moved the clock waited for ever.
            sendHttpText(client, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
            char ignored;
            while (client.read(&ignored, 1, client.nowMs() + LocalHttpServer::kHangGuardMs) > 0) {
            }
            return;
        }
        if (!raw.empty()) {
            sendHttpText(client, raw);
            return;
        }
        answer(client, r, target, mods);
    }

    void answer(TTcpSocket& client, const Received& r, const std::string& target, const std::vector<Mod>& mods)
    {
        if (r.method == "GET" && r.path == "/mods") {
            const bool subscribedOnly = target.find("subscribed=1") != std::string::npos;
            std::string list;
            int count = 0;
            for (const Mod& mod : mods)
                if (!subscribedOnly || mod.subscribed) {
                    list += (count++ ? "," : "") + modJson(mod);
                }
            reply(client, 200, "{\"total\":" + std::to_string(count) + ",\"nextPage\":0,\"mods\":[" + list + "]}");
            return;
        }
        for (const Mod& mod : mods) {
            if (r.method == "GET" && r.path == "/mods/" + mod.id)
                return reply(client, 200, modJson(mod));
            if (r.method == "GET" && r.path == "/files/" + mod.id + "-" + mod.version)
                return reply(client, 200, mod.archive, "application/zip");
        }
        if (r.method == "POST" && r.path == "/mods/images")
            return reply(client, 200, "{\"image\":\"https://pros.example/img/1.jpg\",\"secondImage\":\"https://pros.example/img/1s.jpg\"}");
        if (r.method == "POST" && r.path == "/mods") {
            Mod created;
            created.id = "pm-" + std::to_string(++m_created);
            created.subscribed = false;
            addMod(created);
            return reply(client, 200, "{\"id\":" + quoted(created.id) + "}");
        }
        if (r.method == "POST" && r.path.rfind("/mods/", 0) == 0 && r.path.size() > 9 &&
            r.path.compare(r.path.size() - 9, 9, "/versions") == 0) {
            const std::string id = r.path.substr(6, r.path.size() - 15);
            const size_t at = r.body.find("\"version\":\"");
            {
                std::lock_guard<std::mutex> lock(m_lock);
                for (Mod& mod : m_mods)
                    if (mod.id == id && at != std::string::npos)
                        mod.version = r.body.substr(at + 11, r.body.find('"', at + 11) - at - 11);
            }
            return reply(client, 200, "{}");
        }
        if (r.method == "POST" && r.path == "/containers")
            return reply(client, 200, "{\"id\":\"container-" + std::to_string(++m_containers) + "\"}");
        if (r.method == "POST" && (r.path == "/mods/subscribe" || r.path == "/mods/unsubscribe" || r.path == "/mods/rate"))
            return reply(client, 200, "{}");
        if (r.method == "POST" && r.path == "/account/qrcode")
            return reply(client, 200, "{\"link\":" + quoted(qrLink()) + ",\"image\":\"/account/qrcode/7.png\"}");
        if (r.method == "GET" && r.path == "/account/qrcode/7.png") {
            TQrCode code;
            TMemoryStream png;
            makeQrCode(TString(qrLink().c_str()), code);
            qrCodePng(code, 4, png);
            return reply(client, 200, std::string(reinterpret_cast<const char*>(png.getData()), size_t(png.getSize())),
                         "image/png");
        }
        if (r.method == "POST" && r.path == "/user/steam")
            return reply(client, 200, "{\"state\":2,\"modsState\":2,\"alias\":\"Tester\"}");
        if (r.method == "POST" && r.path == "/authorization") {
            std::string accepted;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                accepted = m_credential;
            }
            const bool ok = r.body.find("\"credential\":\"") != std::string::npos &&
                            (accepted.empty() || r.body.find("\"credential\":" + quoted(accepted)) != std::string::npos);
            return reply(client, 200, std::string("{\"accepted\":") + (ok ? "true" : "false") + "}");
        }
        if (r.method == "POST" && r.path == "/crashes")
            return reply(client, 200, "{\"id\":\"crash-" + std::to_string(++m_crashes) + "\"}");
        if (r.method == "POST" && r.path.rfind("/crashes/", 0) == 0)
            return reply(client, 200, "{}");
        if (r.method == "POST" && r.path == "/telemetry")
            return reply(client, 200, "{}");
        if (r.method == "GET" && r.path == "/account/status")
            return reply(client, 200, "{\"status\":" + std::to_string(m_accountStatus.load()) + "}");
        reply(client, 404, "");
    }

    std::mutex m_lock;
    std::vector<Mod> m_mods;
    std::map<std::string, std::string> m_raw;
    std::map<std::string, bool> m_hanging;
    std::vector<Received> m_received;
    std::atomic<int32_t> m_accountStatus{0};
    int32_t m_created = 0;    // server thread only
    int32_t m_containers = 0; // server thread only
    int32_t m_crashes = 0;    // server thread only
    std::string m_credential;
    // Last, so that it stops (and joins its thread) before the members it serves from go.
    LocalHttpServer m_server;
};
