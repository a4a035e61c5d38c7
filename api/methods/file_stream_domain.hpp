#pragma once
// The "fileStream" domain: "fileStream.info" describes a file (name, size, WAV facts),
// "fileStream.start" streams a byte range of it over an open connection at a fixed pace, and
// "fileStream.stop" stops a running stream. None needs an open workspace.
//
// The path is read as given: the user picked it in the desktop's file dialog. This domain is
// therefore for the front end alone and stays off every agent tool's allow-list (see
// `front_end_only` below, which the dispatcher's table carries).
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::live {

// True for this domain: it opens any file the caller names.
inline constexpr bool file_stream_front_end_only = true;

core::Task<ApiResult> dispatch_file_stream(std::shared_ptr<Api> api, std::string method, Json params);

// Removes and cancels the stream under `conn_id`, if any (the stream ends as stopped). Called by
// "fileStream.stop" and when the connection under that id closes or is replaced.
void stop_file_stream(Api& api, const std::string& conn_id);

}  // namespace tavrel::api::live
