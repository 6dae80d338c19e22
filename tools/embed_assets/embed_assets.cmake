# kelvora_embed_assets(OUTPUT <file.cc> DIST <folder> FUNCTION <name> [DEPENDS <files/targets>...])
# Generates <file.cc> defining `const kelvora::AssetSet& <name>()` from every file under
# <folder>, again whenever the embedder or anything in DEPENDS changes.
function(kelvora_embed_assets)
  cmake_parse_arguments(ARG "" "OUTPUT;DIST;FUNCTION" "DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND embed_assets ${ARG_DIST} ${ARG_OUTPUT} ${ARG_FUNCTION}
    DEPENDS embed_assets ${ARG_DEPENDS}
    COMMENT "Embedding the assets of ${ARG_DIST}"
    VERBATIM)
endfunction()
