# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=function [-DNAMESPACE=ns] -P embed.cmake: writes a
# .cpp file whose function NAMESPACE::NAME() (tavrel::script::engine by default) returns the
# bytes of INPUT.
if(NOT NAMESPACE)
  set(NAMESPACE tavrel::script::engine)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" n)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <string_view>\nnamespace ${NAMESPACE} {\nnamespace {\nconst char data[] = {\n${bytes}'\\0'};\n}\nstd::string_view ${NAME}() { return {data, sizeof data - 1}; }\n}\n")
