#pragma once
// The instances of a model record: its readers over the JSON value, the JSON text, the buffered
// value and the YAML document of a workspace file, its writer and its entry points. A model
// header names them after its records (at global scope):
//
//   TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Body)
//
// and the header's .cpp file makes them with TAVREL_MODEL_RECORD_INSTANTIATE, so a file that
// includes the header compiles none of them (core/record/record.hpp tells how).
#include "core/record/record.hpp"

namespace tavrel::workspace::yaml {
class YamlSrc;
}

#define TAVREL_MODEL_RECORD_EXTERN(T) \
    TAVREL_RECORD_EXTERN(T)           \
    TAVREL_RECORD_READER(extern, T, tavrel::workspace::yaml::YamlSrc)
#define TAVREL_MODEL_RECORD_INSTANTIATE(T) \
    TAVREL_RECORD_INSTANTIATE(T)           \
    TAVREL_RECORD_READER(, T, tavrel::workspace::yaml::YamlSrc)
