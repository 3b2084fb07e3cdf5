# page.js, the page's one script, from its parts in order, with the machine's
# sample rate written in:
# cmake -DDIR=page -DPARTS=a,b -DVORLAX_SAMPLE_RATE=44100 -DOUT=page.js -P page_join.cmake
string(REPLACE "," ";" PARTS "${PARTS}")
set(joined "")
foreach(part IN LISTS PARTS)
  file(READ ${DIR}/${part}.js text)
  string(APPEND joined "${text}\n")
endforeach()
string(CONFIGURE "${joined}" joined @ONLY)
file(WRITE ${OUT} "${joined}")
