#pragma once
// The captures of a target compiled once per run: a JSON path into the response body, a header
// name, or a regular expression (its first group, else the whole match) over the body. Applying
// them to a response sets the sender's captured values; a capture that finds nothing (or meets a
// body over the capture limit) is a miss and leaves the earlier value in place.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "engine/pool/load_pool.hpp"
#include "load/run/plan.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::load::run {

// The most body bytes a capture reads.
inline constexpr std::size_t capture_body_limit = 64 * 1024;

struct CompiledCapture;

struct CompiledCaptures {
    std::vector<std::shared_ptr<const CompiledCapture>> items;
    bool empty() const { return items.empty(); }
};

// The captures of one target, or the first one that cannot be compiled as a message.
std::expected<CompiledCaptures, std::string> compile_captures(const std::vector<workspace::LoadCapture>& captures);

// Applies the captures to a response: sets or replaces each found value in `values.captured`;
// the number of misses.
std::uint32_t apply_captures(const CompiledCaptures& captures, const engine::pool::CapturedResponse& response,
                             UserValues& values);

std::string capture_error(std::string_view name, std::string error);
std::string capture_regex_error(std::string_view name, std::string_view error);
std::string format_label_error(std::string_view label, std::string_view error);

}  // namespace tavrel::load::run
