# quarmel_embed(<target> <symbol> <file>): links the file's bytes into <target> through an
# assembler .incbin (fast for files of many megabytes) and generates "embedded/<symbol>.h"
# declaring `std::span<const unsigned char> <symbol>()`.
function(quarmel_embed target symbol file)
  set(out_dir ${CMAKE_BINARY_DIR}/embedded)
  file(MAKE_DIRECTORY ${out_dir}/embedded)
  set(asm ${out_dir}/${symbol}.S)
  set(hdr ${out_dir}/embedded/${symbol}.h)
  set(src ${out_dir}/${symbol}.cpp)
  file(WRITE ${asm}.in
    "  .section .rodata\n"
    "  .balign 16\n"
    "  .global quarmel_blob_${symbol}_start\n"
    "quarmel_blob_${symbol}_start:\n"
    "  .incbin \"@EMBED_FILE@\"\n"
    "  .global quarmel_blob_${symbol}_end\n"
    "quarmel_blob_${symbol}_end:\n"
    "  .byte 0\n"
    "  .section .note.GNU-stack,\"\",@progbits\n")
  set(EMBED_FILE ${file})
  configure_file(${asm}.in ${asm} @ONLY)
  file(WRITE ${hdr}
    "// Generated: the bytes of ${file}, stored inside the program.\n"
    "#pragma once\n#include <span>\n"
    "std::span<const unsigned char> ${symbol}();\n")
  file(WRITE ${src}
    "#include \"embedded/${symbol}.h\"\n"
    "extern \"C\" const unsigned char quarmel_blob_${symbol}_start[];\n"
    "extern \"C\" const unsigned char quarmel_blob_${symbol}_end[];\n"
    "std::span<const unsigned char> ${symbol}() {\n"
    "  return {quarmel_blob_${symbol}_start, quarmel_blob_${symbol}_end};\n}\n")
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  enable_language(ASM)
  target_sources(${target} PRIVATE ${asm} ${src})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
