#include "workspace/model/request_settings.hpp"

#include "workspace/yaml/source.hpp"

// The one instance of each record of request_settings.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::RequestSettings)
