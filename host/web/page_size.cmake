# index.html with the size of the machine's code written in, for the loading
# prompt's progress: cmake -DWASM=vorlax.wasm -DIN=page/index.html -DOUT=index.html -P page_size.cmake
file(SIZE ${WASM} WASM_BYTES)
configure_file(${IN} ${OUT} @ONLY)
