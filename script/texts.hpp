#pragma once
// The texts a script run reports its failures with. The rules that need the engine's values
// (which property of an Error, how a thrown value renders) are applied by the engine; these are
// the parts that work on plain text, shared by the worker and the pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::script {

inline constexpr std::string_view source_file_name = "script";
inline constexpr std::string_view engine_stopped_text = "The script engine stopped unexpectedly";

// "5 s", or with one decimal: "2.5 s", "1.2 s".
std::string duration_text(std::chrono::nanoseconds d);
// "The script took longer than {} and was stopped".
std::string time_out_text(std::chrono::nanoseconds time_limit);
// "The script ran out of memory (limit {} MB)".
std::string out_of_memory_text(std::uint64_t memory_limit);
// Rewrites an error of a run that kept to its time limit when it is an out-of-memory failure.
std::string limit_error_text(std::string_view text, std::uint64_t memory_limit);
// The text of a failure while the script API loads: out of memory, or "The script API failed to
// load: {}".
std::string load_error_text(std::string_view description, bool thrown_null, std::uint64_t memory_limit);

// The text of an Error object from its name (none unless a string) and message.
std::string error_object_text(const std::optional<std::string>& name, std::string_view message);
// The line of the user's source named by a stack trace: the first line naming "(script:N" or
// starting with "at script:N".
std::optional<std::uint32_t> line_from_stack(std::string_view stack);
// "Uncaught " and the JSON text of a thrown value with its outer quotes removed.
std::string uncaught_text(std::string_view json_text);
inline constexpr std::string_view uncaught_null_text = "Uncaught null (out of memory?)";

}  // namespace tavrel::script

namespace tavrel::script {
// Whether the source holds "await" as a whole word (also in a comment or a string): such a
// source runs inside an async function.
bool script_uses_await(std::string_view source);
}  // namespace tavrel::script
