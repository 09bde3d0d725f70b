# Writes OUT: the table page's files from SITE as byte arrays, for site_files() (site_files.h).
# Run at build time, so an edited page is built in again.
set(text "// Written by embed_site.cmake from src/scores/site.\n#include \"scores/site_files.h\"\n\nnamespace quorvax::scores {\n\nnamespace {\n\n")
set(table "")
set(n 0)
foreach(pair "index.html|/|text/html" "words.js|/words.js|text/javascript"
             "scores.js|/scores.js|text/javascript" "scores.css|/scores.css|text/css"
             "live.html|/live/|text/html" "live.js|/live.js|text/javascript"
             "player.html|/players/|text/html" "player.js|/player.js|text/javascript")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 path)
  list(GET parts 2 type)
  file(READ "${SITE}/${file}" content HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," content "${content}")
  string(APPEND text "const char file${n}[] = {${content} 0};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", {file${n}, sizeof file${n} - 1}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND text "\nconst SiteFile files[] = {\n${table}};\n\n}  // namespace\n\nstd::span<const SiteFile> site_files() { return files; }\n\n}  // namespace quorvax::scores\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
