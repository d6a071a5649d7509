#include "standin_service.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

namespace orvel::testing {

class StandInService::Reactor final : public grpc::ServerGenericBidiReactor {
public:
    Reactor(StandInService& owner, grpc::GenericCallbackServerContext* context) : owner_(owner), context_(context) {
        StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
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
            return;
        }
        if (reply_.delay.count() > 0) {
            std::thread([this] {
                std::this_thread::sleep_for(reply_.delay);
                Send();
            }).detach();
            return;
        }
        Send();
    }

    void OnCancel() override {
        if (never_) Finish(grpc::Status::CANCELLED);
    }

    void OnWriteDone(bool) override {}

    void OnDone() override {
        if (counted_) owner_.Ended();
        delete this;
    }

private:
    void Send() {
        // The caller cannot see the answer before this point, so its next call cannot overlap this one.
        owner_.Ended();
        counted_ = false;
        for (const auto& [name, value] : reply_.initialMetadata) context_->AddInitialMetadata(name, value);
        for (const auto& [name, value] : reply_.trailingMetadata) context_->AddTrailingMetadata(name, value);
        if (!reply_.body) {
            Finish(reply_.status);
            return;
        }
        grpc::Slice slice(*reply_.body);
        response_ = grpc::ByteBuffer(&slice, 1);
        StartWriteAndFinish(&response_, grpc::WriteOptions(), reply_.status);
    }

    StandInService& owner_;
    grpc::GenericCallbackServerContext* context_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer response_;
    StandInReply reply_;
    // Also read on gRPC's threads, whose synchronisation the race detector cannot see.
    std::atomic<bool> counted_ = false;
    std::atomic<bool> never_ = false;
};

class StandInService::Service final : public grpc::CallbackGenericService {
public:
    explicit Service(StandInService& owner) : owner_(owner) {}
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
        return new Reactor(owner_, context);
    }

private:
    StandInService& owner_;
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
