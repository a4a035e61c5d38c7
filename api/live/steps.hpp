#pragma once
// On-connect steps of a live request (send a saved message, wait for a matching message, keep
// sending a saved message) and the conversions of a saved message into what a connection sends.
// Saved messages are rendered again on every send; binary ones hold hexadecimal text.
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/live/message_log.hpp"
#include "api/live/registry.hpp"
#include "core/record/record.hpp"
#include "core/runtime/cancel.hpp"
#include "core/task.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/connection_options_messages.hpp"
#include "workspace/model/outgoing.hpp"

namespace tavrel::api::live {

inline constexpr std::chrono::milliseconds min_repeat_interval{10};
inline constexpr std::uint64_t max_wait_ms = 600'000;

struct StepOutcome {
    std::optional<double> elapsed_ms;
    std::string label;
    std::optional<std::string> error;
    std::optional<LiveMessage> message;
    bool ok = false;
    bool skipped = false;

    static constexpr std::string_view record_name = "StepOutcome";
    static constexpr auto fields() {
        using S = StepOutcome;
        return std::tuple{rec::field("elapsedMs", &S::elapsed_ms),
                          rec::field("label", &S::label),
                          rec::field("error", &S::error),
                          rec::field("message", &S::message),
                          rec::field("ok", &S::ok),
                          rec::field("skipped", &S::skipped)};
    }
    bool operator==(const StepOutcome&) const = default;
};

// What the steps do on their connection; bound by the driver to its connId and generation.
struct ConnectStepActions {
    // Sends the saved message now; the error text when it could not be queued.
    std::function<std::optional<std::string>(const workspace::SavedMessage&)> send;
    // Announces and starts a periodic sender.
    std::function<void(const workspace::SavedMessage&, std::chrono::milliseconds)> keep_sending;
    // An error note (flag set) or an info note of the connection.
    std::function<void(std::string, bool)> notice;
};

core::Task<std::vector<StepOutcome>> run_connect_steps(std::vector<workspace::SavedMessage> messages,
                                                       std::vector<workspace::ConnectStep> steps,
                                                       std::shared_ptr<MessageLog> log, CancelToken token,
                                                       ConnectStepActions actions);

struct CollectedSteps {
    std::vector<StepOutcome> outcomes;
    std::vector<std::string> lines;
};
// For connections that close after the steps: notes become lines, repeats are not started.
core::Task<CollectedSteps> run_connect_steps_collected(
    std::vector<workspace::SavedMessage> messages, std::vector<workspace::ConnectStep> steps,
    std::shared_ptr<MessageLog> log, CancelToken token,
    std::function<std::optional<std::string>(const workspace::SavedMessage&)> send);

// "any message", "a message containing "x"", ..., or "the event "e"" with its argument condition.
std::string describe_wait_target(const workspace::WaitStep& step);
// "{} ms" below 1000 ms or off whole seconds, else "{} s".
std::string interval_label(std::chrono::milliseconds interval);

// The binary payload (hex text) in base64, or "{} is not valid hex: {}".
std::expected<std::string, std::string> saved_message_payload(const workspace::SavedMessage& m);
std::expected<workspace::WsOutgoing, std::string> saved_message_ws_outgoing(const workspace::SavedMessage& m,
                                                                            const TextRenderer& renderer);
std::expected<workspace::SocketOutgoing, std::string> saved_message_outgoing(workspace::RequestKind kind,
                                                                             const workspace::SavedMessage& m,
                                                                             const TextRenderer& renderer);
std::expected<std::string, std::string> grpc_saved_message_json(const workspace::SavedMessage& m,
                                                                const TextRenderer& renderer);

}  // namespace tavrel::api::live

TAVREL_RECORD_EXTERN(tavrel::api::live::StepOutcome)
