// How the signing calls ask the user for a token's PIN or a key file's
// passphrase: one prompt per process, set by the program (the monitor's PIN
// dialog, the command line's terminal or file reader). Without one, a key that
// needs a PIN cannot be used and signing fails as cancelled.
//
// The prompt runs on the thread that signs. It fills `pin` and returns true,
// or returns false when the user cancelled (or, for a PIN read from a file,
// when the one PIN it had was wrong). The PIN goes straight to the token or
// the key decoder and is wiped after use; nothing keeps, logs or shows it.
#pragma once

#include "platform/crypto/CSecret.h"

#include <functional>
#include <string>

struct PinRequest {
    std::string certificate; // display name of the certificate whose key is wanted
    std::string token;       // the token's label, or the key store's name
    bool passphrase = false; // a key file's passphrase, not a token PIN
    bool retry = false;      // the last PIN given was wrong
    bool countLow = false;   // the token says few tries are left
    bool finalTry = false;   // the token says one more wrong PIN locks it
};

class CPinPrompt {
public:
    using Prompt = std::function<bool(const PinRequest& request, CSecret& pin)>;

    // Sets the process's prompt (an empty one removes it); returns the one before.
    static Prompt Set(Prompt prompt);
    // Asks through the current prompt; false when there is none or the user
    // cancelled.
    static bool Ask(const PinRequest& request, CSecret& pin);
};
