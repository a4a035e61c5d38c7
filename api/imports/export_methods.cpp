// The rpc methods that turn text into a request and a request into text: "import.curl",
// "export.curl" and "export.snippet".
#include "api/imports/export_methods.hpp"

#include <array>

#include "api/imports/export_request.hpp"

namespace tavrel::api {
namespace {

constexpr std::array kRoutes{
    Route{"import.curl", &imports::rpc_import_curl},
    Route{"export.curl", &imports::rpc_export_curl},
    Route{"export.snippet", &imports::rpc_export_snippet},
};

}  // namespace

std::span<const Route> export_routes() { return kRoutes; }

}  // namespace tavrel::api
