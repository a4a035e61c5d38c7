#include "workspace/model/example.hpp"

#include "workspace/yaml/source.hpp"

// The one instance of each record of example.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Example)
