/*
 * Script steps and a dialog runner that answers the port monitor's dialogs from a prepared list.
 * Each ask records its proposal or message before answering. An ask whose kind does not match the
 * next step, or that comes after the script has run out, answers Cancel and marks the run
 * unexpected, so Finished() reports the mismatch.
 */
#include "tests/portmon/ScriptedDialogs.h"

DialogStep Accept() {
    return {DialogStep::Name, DialogAnswer::Ok, std::nullopt};
}
DialogStep Enter(const std::string& name) {
    return {DialogStep::Name, DialogAnswer::Ok, name};
}
DialogStep CancelDialog() {
    return {DialogStep::Name, DialogAnswer::Cancel, std::nullopt};
}
DialogStep Confirm(DialogAnswer answer) {
    return {DialogStep::OkCancel, answer, std::nullopt};
}
DialogStep Acknowledge(DialogAnswer answer) {
    return {DialogStep::Message, answer, std::nullopt};
}

DialogStep ScriptedDialogs::Next(DialogStep::Kind kind) {
    // m_next advances only on a match, so the script stays where it was after a mismatch.
    if (m_next < m_steps.size() && m_steps[m_next].kind == kind)
        return m_steps[m_next++];
    m_unexpected = true;
    return {kind, DialogAnswer::Cancel, std::nullopt};
}

DialogAnswer ScriptedDialogs::AskPortName(HWND, std::string& name) {
    // Recorded before the answer, so it is the name as offered even when the step types over it.
    proposals.push_back(name);
    DialogStep step = Next(DialogStep::Name);
    // Only Ok with an entered name replaces the proposal; Accept keeps the proposal as the chosen
    // name.
    if (step.answer == DialogAnswer::Ok && step.entered)
        name = *step.entered;
    return step.answer;
}

DialogAnswer ScriptedDialogs::AskOkCancel(HWND, const std::string& text, const std::string& title) {
    messages.push_back(title + "|" + text);
    return Next(DialogStep::OkCancel).answer;
}

DialogAnswer ScriptedDialogs::ShowMessage(HWND, const std::string& text, const std::string& title) {
    messages.push_back(title + "|" + text);
    return Next(DialogStep::Message).answer;
}
