// The account-API client on libcurl: one multi handle, and so one connection pool, driven by one I/O
// thread. Requests reach that thread through its Asio queue and a wake-up of the multi handle's poll;
// no other thread ever touches a libcurl handle, so the program needs no lock of its own around them.

#include "lib/api/api_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "lib/api/api_settings.h"
#include "lib/api/root_certificates.h"
#include "platform/secure_memory.h"

namespace orvel {
namespace {

constexpr int kLongestWaitMilliseconds = 60'000;

long Seconds(std::chrono::seconds value) { return static_cast<long>(value.count()); }
long Milliseconds(std::chrono::seconds value) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(value).count());
}

// libcurl offers no setting for the number of keep-alive probes before version 8.9; the socket gets it
// directly, where the system allows it.
int SetKeepAliveProbes(void*, curl_socket_t socket, curlsocktype purpose) {
#ifdef TCP_KEEPCNT
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int probes = kKeepAliveProbes;
        setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
    }
#else
    (void)socket;
    (void)purpose;
#endif
    return CURL_SOCKOPT_OK;
}

// One request on the I/O thread: its easy handle, the header list and body libcurl reads from, and the
// answer as it arrives.
struct Transfer {
    ApiCall call;
    std::unique_ptr<ApiClient::Completion> completion;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool headersComplete = false;  // a final (non-1xx) status and its header block have arrived
    bool tooLarge = false;
    int attempts = 0;
    std::string body;

    ~Transfer() {
        for (curl_slist* item = headers; item != nullptr; item = item->next) {
            platform::SecureZero(item->data, std::char_traits<char>::length(item->data));
        }
        curl_slist_free_all(headers);
        for (ApiHeader& header : call.headers) {
            if (header.sensitive) platform::SecureClear(header.line);
        }
        if (easy != nullptr) curl_easy_cleanup(easy);
    }

    // Every header line of the answer, the status line first, an empty line at the end of each block.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        const size_t length = size * count;
        const bool blockEnd = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
        if (!blockEnd) return length;
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
        transfer.headersComplete = true;
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > static_cast<curl_off_t>(transfer.call.maxResponseBytes)) {
            transfer.tooLarge = true;
            return 0;  // ends the transfer before any byte of the body is taken
        }
        return length;
    }

    // Called before each attempt to send the request on a connection. libcurl makes a second attempt, on a
    // new connection, when a reused one closed before any byte of the answer; but the server may have
    // read and acted on the first (an activation, a revocation), so the transfer ends there instead.
    static int OnAttempt(void* self, char*, char*, int, int) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        return ++transfer.attempts == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        const size_t length = size * count;
        if (length > transfer.call.maxResponseBytes - transfer.body.size()) {
            transfer.tooLarge = true;
            return 0;
        }
        transfer.body.append(data, length);
        return length;
    }

    bool AddHeader(const char* line) {
        curl_slist* grown = curl_slist_append(headers, line);
        if (grown == nullptr) return false;
        headers = grown;
        return true;
    }

    // False when libcurl refuses a setting: the request then ends as one that got no answer.
    bool Prepare(std::string_view roots, CURLSH* pool, std::chrono::seconds idleLifetime) {
        easy = curl_easy_init();
        if (easy == nullptr) return false;
        for (const ApiHeader& header : call.headers) {
            if (!AddHeader(header.line.c_str())) return false;
        }
        // libcurl would label a POST without a body as a form; it then carries no content type at all.
        if (call.method == "POST" && !call.body && !AddHeader("Content-Type:")) return false;
        curl_blob rootsBlob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
        const std::string_view userAgent = API_USER_AGENT;

        CURLcode result = CURLE_OK;
        auto set = [&](CURLoption option, auto value) {
            if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
        };
        set(CURLOPT_PRIVATE, static_cast<void*>(this));
        set(CURLOPT_URL, call.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_USERAGENT, userAgent.data());
        set(CURLOPT_HTTPHEADER, headers);
        set(CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(API_CONNECT_TIMEOUT));
        set(CURLOPT_TIMEOUT_MS, Milliseconds(API_TOTAL_TIMEOUT));
        set(CURLOPT_FOLLOWLOCATION, 0L);
        // An empty proxy turns off every proxy, those named by the environment included.
        set(CURLOPT_PROXY, "");
        // Trust only the roots the program carries: no file, folder or store of the system.
        set(CURLOPT_CAINFO_BLOB, &rootsBlob);
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        set(CURLOPT_SHARE, pool);
        set(CURLOPT_MAXAGE_CONN, Seconds(idleLifetime));
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_TCP_KEEPIDLE, Seconds(kKeepAliveIdle));
        set(CURLOPT_TCP_KEEPINTVL, Seconds(kKeepAliveInterval));
        set(CURLOPT_SOCKOPTFUNCTION, &SetKeepAliveProbes);
        set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(this));
        set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        set(CURLOPT_PREREQFUNCTION, &Transfer::OnAttempt);
        set(CURLOPT_PREREQDATA, static_cast<void*>(this));
        if (call.method == "POST") {
            set(CURLOPT_POST, 1L);
        } else if (call.method != "GET") {
            set(CURLOPT_CUSTOMREQUEST, call.method.c_str());
        }
        if (call.body) {
            // A GET or DELETE with a body keeps its method: the custom request name wins over POST.
            if (call.method == "GET") set(CURLOPT_CUSTOMREQUEST, "GET");
            set(CURLOPT_POSTFIELDS, call.body->data());
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
        } else if (call.method == "POST") {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        }
        return result == CURLE_OK;
    }

    ApiExchange Result(CURLcode code) {
        ApiExchange exchange;
        if (tooLarge) {
            exchange.outcome = ApiExchange::Outcome::kTooLarge;
        } else if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            exchange.outcome = ApiExchange::Outcome::kAnswered;
            exchange.status = static_cast<std::uint16_t>(status);
            exchange.body = std::move(body);
        } else if (headersComplete) {
            exchange.outcome = ApiExchange::Outcome::kUnreadable;
        }
        return exchange;
    }
};

}  // namespace

// The connection pool lives in a share object rather than in the multi handle: libcurl closes an idle
// connection only when a later request looks for one, so the I/O thread closes the whole pool itself
// once no request has been in flight for the idle lifetime (every connection has then been idle that
// long). While requests come and go, libcurl drops connections idle that long as it looks (MAXAGE_CONN).
struct ApiClient::Engine {
    using Clock = std::chrono::steady_clock;

    CURLM* multi = nullptr;
    std::chrono::seconds idleLifetime{};
    asio::io_context queue;  // requests handed to the I/O thread, and the stop request
    asio::executor_work_guard<asio::io_context::executor_type> keepQueue = asio::make_work_guard(queue);
    // I/O thread only:
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
    CURLSH* pool = nullptr;                      // made for the first request after the pool was closed
    std::optional<Clock::time_point> idleSince;  // the pool exists and no request is in flight
    bool stopping = false;
    std::thread thread;

    ~Engine() {
        ClosePool();
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    // Closes every pooled connection; only once no transfer uses the pool.
    void ClosePool() {
        if (pool != nullptr) curl_share_cleanup(pool);
        pool = nullptr;
        idleSince.reset();
    }

    bool OpenPool() {
        if (pool != nullptr) return true;
        pool = curl_share_init();
        if (pool == nullptr) return false;
        if (curl_share_setopt(pool, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
            ClosePool();
            return false;
        }
        return true;
    }

    void Add(std::unique_ptr<Transfer> transfer) {
        if (stopping || !OpenPool() || !transfer->Prepare(ApiRootCertificates(), pool, idleLifetime) ||
            curl_multi_add_handle(multi, transfer->easy)) {
            transfer->completion->Complete(ApiExchange{});
            return;
        }
        idleSince.reset();
        CURL* easy = transfer->easy;
        transfers.emplace(easy, std::move(transfer));
    }

    void Finish(CURL* easy, CURLcode code) {
        auto found = transfers.find(easy);
        if (found == transfers.end()) return;
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        transfers.erase(found);
        curl_multi_remove_handle(multi, easy);
        transfer->completion->Complete(transfer->Result(code));
        transfer.reset();  // the easy handle lets go of the pool
        if (transfers.empty() && pool != nullptr) idleSince = Clock::now();
    }

    // How long the poll may sleep: until the pool's idle lifetime ends, if it is waiting for that.
    int LongestWait() {
        if (!idleSince) return kLongestWaitMilliseconds;
        const auto left = *idleSince + idleLifetime - Clock::now();
        if (left <= Clock::duration::zero()) {
            ClosePool();
            return kLongestWaitMilliseconds;
        }
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::min<long long>(milliseconds, kLongestWaitMilliseconds));
    }

    void Run() {
        while (true) {
            queue.poll();
            if (stopping) break;
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
            }
            // Returns on network activity, at libcurl's next timer (time-outs included), at the end of
            // the pool's idle lifetime, or on a wake-up from Submit or the destructor.
            curl_multi_poll(multi, nullptr, 0, LongestWait(), nullptr);
        }
        while (!transfers.empty()) Finish(transfers.begin()->first, CURLE_COULDNT_CONNECT);
        ClosePool();
    }
};

std::shared_ptr<ApiClient> ApiClient::Create() { return CreateWithIdleLifetime(kIdleConnectionLifetime); }

std::shared_ptr<ApiClient> ApiClient::CreateWithIdleLifetime(std::chrono::seconds idleLifetime) {
    // Once per process, before the first handle; libcurl's TLS library is initialised here.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) return nullptr;
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (version == nullptr || version->ssl_version == nullptr || ApiRootCertificates().empty()) return nullptr;

    auto engine = std::make_unique<Engine>();
    engine->idleLifetime = idleLifetime;
    engine->multi = curl_multi_init();
    if (engine->multi == nullptr) return nullptr;
    Engine& running = *engine;
    try {
        engine->thread = std::thread([&running] { running.Run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::shared_ptr<ApiClient>(new ApiClient(std::move(engine)));
}

ApiClient::ApiClient(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

ApiClient::~ApiClient() {
    Engine& engine = *engine_;
    asio::post(engine.queue, [&engine] { engine.stopping = true; });
    curl_multi_wakeup(engine.multi);
    engine.thread.join();
}

void ApiClient::Submit(ApiCall call, std::unique_ptr<Completion> completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->call = std::move(call);
    transfer->completion = std::move(completion);
    Engine& engine = *engine_;
    asio::post(engine.queue, [&engine, transfer = std::move(transfer)]() mutable { engine.Add(std::move(transfer)); });
    curl_multi_wakeup(engine.multi);
}

}  // namespace orvel
