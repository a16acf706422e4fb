# Writes a C++ source holding the bytes of each file in FILES (paths under
# BASE), served under "/<path relative to BASE>" with a type from its suffix.
# Run with cmake -P; inputs: OUTPUT, BASE, FILES (a ;-list).
set(body "")
set(table "")
set(n 0)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH rel "${BASE}" "${file}")
  get_filename_component(ext "${file}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(mime "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(mime "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(mime "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(mime "image/svg+xml")
  else()
    message(FATAL_ERROR "no content type for ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "static const unsigned char asset${n}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"/${rel}\", \"${mime}\", asset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the preview page's files; do not edit.
#include \"embedded_assets.hpp\"

namespace penumbrascope::cli::preview {
namespace {
${body}
const EmbeddedAsset assets[] = {
${table}};
} // namespace

std::span<const EmbeddedAsset> embeddedAssets() { return assets; }
} // namespace penumbrascope::cli::preview
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
