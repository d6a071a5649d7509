#include "testing/standin_service.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "base/library_handover.h"

namespace orvel::testing {

class StandInService::Reactor final : public grpc::ServerGenericBidiReactor {
public:
    Reactor(StandInService& owner, grpc::GenericCallbackServerContext* context) : owner_(owner), context_(context) {
        HandedToLibrary(this);
        StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
        HandedBackByLibrary(this);
        if (!ok) {
            HandedToLibrary(this);
            Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request message"));
            return;
        }
        ReceivedCall call;
        call.method = context_->method();
        for (const auto& [name, value] : context_->client_metadata()) {
            call.metadata.emplace(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
        }
        std::vector<grpc::Slice> slices;
        (void)request_.Dump(&slices);
        for (const grpc::Slice& slice : slices)
            call.body.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
        call.peer = context_->peer();
        call.deadline = context_->deadline();
        owner_.Started(call);
        counted_ = true;  // until answered, or until it ends unanswered
        reply_ = owner_.answer_(call);
        if (reply_.never) {
            never_ = true;  // OnCancel finishes it
            HandedToLibrary(this);
            return;
        }
        if (reply_.delay.count() > 0) {
            std::thread([this, delay = reply_.delay] {
                std::this_thread::sleep_for(delay);
                Send();
            }).detach();
            return;
        }
        Send();
    }

    void OnCancel() override {
        HandedBackByLibrary(this);
        if (never_) {
            HandedToLibrary(this);
            Finish(grpc::Status::CANCELLED);
        }
    }

    void OnWriteDone(bool) override {}

    // The reactor stays with the service until the server has stopped: gRPC still touches it after
    // this call, in ways the race detector cannot see ordered.
    void OnDone() override {
        HandedBackByLibrary(this);
        if (counted_) owner_.Ended();
    }

    void Send() {
        // The caller cannot see the answer before this point, so its next call cannot overlap this one.
        owner_.Ended();
        counted_ = false;
        for (const auto& [name, value] : reply_.initialMetadata) context_->AddInitialMetadata(name, value);
        for (const auto& [name, value] : reply_.trailingMetadata) context_->AddTrailingMetadata(name, value);
        const grpc::Status status = reply_.status;
        if (!reply_.body) {
            HandedToLibrary(this);
            Finish(status);
            return;
        }
        grpc::Slice slice(*reply_.body);
        response_ = grpc::ByteBuffer(&slice, 1);
        HandedToLibrary(this);
        StartWriteAndFinish(&response_, grpc::WriteOptions(), status);
    }

    StandInService& owner_;
    grpc::GenericCallbackServerContext* context_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer response_;
    StandInReply reply_;
    // gRPC calls the reactor on its threads one after the other; the marks around each hand-over
    // (library_handover.h) let the race detector see that order.
    std::atomic<bool> counted_ = false;
    std::atomic<bool> never_ = false;
};

class StandInService::Service final : public grpc::CallbackGenericService {
public:
    explicit Service(StandInService& owner) : owner_(owner) {}
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
        auto reactor = std::make_unique<Reactor>(owner_, context);
        Reactor* created = reactor.get();
        std::lock_guard lock(mutex_);
        reactors_.push_back(std::move(reactor));
        return created;
    }

private:
    StandInService& owner_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Reactor>> reactors_;
};

StandInService::StandInService(Answer answer) : answer_(std::move(answer)), service_(std::make_unique<Service>(*this)) {
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:50051", grpc::InsecureServerCredentials(), &port);
    builder.RegisterCallbackGenericService(service_.get());
    server_ = builder.BuildAndStart();
    if (!server_ || port == 0) throw std::runtime_error("the stand-in service cannot listen on 127.0.0.1:50051");
}

StandInService::~StandInService() {
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(10));
    server_->Wait();
}

void StandInService::Started(const ReceivedCall& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    mostOpen_ = std::max(mostOpen_, ++open_);
}

void StandInService::Ended() {
    std::lock_guard lock(mutex_);
    --open_;
}

std::vector<ReceivedCall> StandInService::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

int StandInService::MostConcurrentCalls() {
    std::lock_guard lock(mutex_);
    return mostOpen_;
}

}  // namespace orvel::testing
