# Writes OUT, a C++ source that holds the page's template, style and script
# as they are in the source tree, for plot/html.cpp:
#   cmake -DOUT=page_resource.cpp -DSRC=plot -P embed.cmake
# Each file becomes a raw string literal; a file that holds the literal's
# closing delimiter is refused.
set(body "// Made by plot/embed.cmake from plot/page.html, page.css and page.js: edit those.\n")
string(APPEND body "#include <string_view>\n\nnamespace plot::resource {\n")
foreach(pair "html;page.html" "css;page.css" "js;page.js")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${SRC}/${file}" text)
  string(FIND "${text}" ")splinescan_page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${SRC}/${file} holds the text )splinescan_page\" that ends the literal it is embedded as")
  endif()
  string(APPEND body "extern const std::string_view k_${name};\n")
  string(APPEND body "const std::string_view k_${name} = R\"splinescan_page(${text})splinescan_page\";\n")
endforeach()
string(APPEND body "}  // namespace plot::resource\n")
# Only a change rewrites the file, so that an unchanged page compiles nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
