/*
 * Keeps the one prompt behind a mutex; Ask copies it under the lock and runs the copy unlocked, so
 * a prompt waiting on the user never blocks Set.
 */
#include "platform/crypto/CPinPrompt.h"

#include <mutex>

namespace {

std::mutex& PromptMutex() {
    static std::mutex mutex;
    return mutex;
}
CPinPrompt::Prompt& CurrentPrompt() {
    static CPinPrompt::Prompt prompt;
    return prompt;
}

} // namespace

CPinPrompt::Prompt CPinPrompt::Set(Prompt prompt) {
    std::lock_guard lock(PromptMutex());
    std::swap(CurrentPrompt(), prompt);
    return prompt;
}

bool CPinPrompt::Ask(const PinRequest& request, CSecret& pin) {
    Prompt prompt;
    {
        std::lock_guard lock(PromptMutex());
        prompt = CurrentPrompt();
    }
    pin.Clear();
    return prompt && prompt(request, pin);
}
