#include "workspace/model/body.hpp"

#include "workspace/yaml/source.hpp"

// The one instance of each record of body.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MultipartField)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::GraphqlBody)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Body)
