#include "folder_pick.hpp"

#include <condition_variable>
#include <mutex>

#include "path_text.hpp"
#include "records.hpp"

namespace sweepwell {

struct FolderAnswer::State {
    std::mutex mu;
    std::condition_variable cv;
    bool sent = false;
    bool closed = false;
    std::optional<std::string> value;
};

FolderAnswer::FolderAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}
FolderAnswer::FolderAnswer(FolderAnswer&&) noexcept = default;
FolderAnswer& FolderAnswer::operator=(FolderAnswer&& other) noexcept {
    if (this != &other) {
        FolderAnswer dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

FolderAnswer::~FolderAnswer() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        state_->closed = true;
    }
    state_->cv.notify_all();
}

void FolderAnswer::send(std::optional<std::string> native_path) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        if (state_->sent) return;
        state_->sent = true;
        state_->value = std::move(native_path);
    }
    state_->cv.notify_all();
}

Answer pick_folder(Host& host) {
    auto state = std::make_shared<FolderAnswer::State>();
    host.choose_folder(FolderAnswer(state));
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] { return state->sent || state->closed; });
    if (!state->sent) return Answer::failure("receiving on a closed channel");
    if (!state->value) return Answer::success("null");
    return Answer::success(json_string(lossy_utf8(*state->value)));
}

}  // namespace sweepwell
