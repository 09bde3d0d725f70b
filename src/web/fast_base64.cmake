# Makes the core's loader (CORE) decode its inlined WebAssembly with Uint8Array.fromBase64 where
# the browser has it, keeping Emscripten's own decoder for the others. Fails when the loader does
# not hold the decoder it expects, so that an Emscripten that writes another never goes unseen.
file(READ ${CORE} text)
set(decoder "function intArrayFromBase64(s){")
set(fast "${decoder}if(typeof Uint8Array.fromBase64==\"function\")return Uint8Array.fromBase64(s);")
string(FIND "${text}" "${fast}" done)
if(NOT done EQUAL -1)
  return()
endif()
string(FIND "${text}" "${decoder}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${CORE}: no ${decoder} to speed up")
endif()
string(REPLACE "${decoder}" "${fast}" text "${text}")
file(WRITE ${CORE} "${text}")
