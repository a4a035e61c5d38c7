#pragma once
// Why some bytes do not read as a message of the practice schema, in the words of the reading
// itself: the first fault met, walking the fields as the protocol-buffers parser does (a tag, a
// wire type, a length that runs past the end, text that is not UTF-8, nesting too deep), with the
// byte where it stands. The text follows "bad message: " in a call's status.
#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
}

namespace tavrel::testkit::grpc {

// For bytes that the parser refused as `type`. Never empty: when the walk finds no fault of its
// own it says that the bytes are not a valid message of the type.
std::string decode_failure(const google::protobuf::Descriptor* type, std::string_view bytes);

}  // namespace tavrel::testkit::grpc
