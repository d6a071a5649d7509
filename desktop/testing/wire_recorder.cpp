#include "testing/wire_recorder.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <array>
#include <map>
#include <stdexcept>

#include "testing/control_address.h"

namespace orvel::testing {
namespace {

constexpr int kPollMilliseconds = 50;

// One connection's session: the fields of each stream until its header block is complete.
struct Session {
    int connection = -1;
    std::map<std::int32_t, HeaderFields> open;
    std::vector<std::pair<std::int32_t, HeaderFields>> complete;
};

nghttp2_nv Field(const char* name, const char* value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value)), std::char_traits<char>::length(name),
                      std::char_traits<char>::length(value), NGHTTP2_NV_FLAG_NONE};
}

ssize_t Send(nghttp2_session*, const std::uint8_t* data, size_t length, int, void* raw) {
    const ssize_t sent = ::send(static_cast<Session*>(raw)->connection, data, length, MSG_NOSIGNAL);
    return sent < 0 ? static_cast<ssize_t>(NGHTTP2_ERR_CALLBACK_FAILURE) : sent;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, size_t nameLength,
             const std::uint8_t* value, size_t valueLength, std::uint8_t, void* raw) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        static_cast<Session*>(raw)->open[frame->hd.stream_id].emplace_back(
            std::string(reinterpret_cast<const char*>(name), nameLength),
            std::string(reinterpret_cast<const char*>(value), valueLength));
    }
    return 0;
}

int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* raw) {
    auto* session = static_cast<Session*>(raw);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
        (frame->hd.flags & NGHTTP2_FLAG_END_HEADERS)) {
        auto fields = session->open.extract(frame->hd.stream_id);
        if (!fields.empty()) session->complete.emplace_back(frame->hd.stream_id, std::move(fields.mapped()));
    }
    return 0;
}

}  // namespace

WireRecorder::WireRecorder() {
    listener_ = ListenOnControlAddress(8);
    if (listener_ < 0) throw std::runtime_error("the wire recorder cannot listen on the control address");
    thread_ = std::thread([this] { Serve(); });
}

WireRecorder::~WireRecorder() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::vector<HeaderFields> WireRecorder::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void WireRecorder::Serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, kPollMilliseconds) != 1) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ServeConnection(connection);
        ::close(connection);
    }
}

void WireRecorder::ServeConnection(int connection) {
    Session state{connection, {}, {}};
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, Send);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrame);
    nghttp2_session* session = nullptr;
    nghttp2_session_server_new(&session, callbacks, &state);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);

    std::array<std::uint8_t, 16384> buffer{};
    while (!stopping_ && (nghttp2_session_want_read(session) || nghttp2_session_want_write(session))) {
        if (nghttp2_session_send(session) != 0) break;
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, kPollMilliseconds) != 1) continue;
        const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (got <= 0 || nghttp2_session_mem_recv(session, buffer.data(), static_cast<size_t>(got)) < 0) break;
        for (auto& [stream, fields] : state.complete) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(fields));
            }
            // A trailers-only answer: the call ends at once, the test needs nothing of it.
            const nghttp2_nv answer[] = {Field(":status", "200"), Field("content-type", "application/grpc"),
                                         Field("grpc-status", "12")};
            nghttp2_submit_response(session, stream, answer, std::size(answer), nullptr);
        }
        state.complete.clear();
    }
    nghttp2_session_del(session);
}

}  // namespace orvel::testing
