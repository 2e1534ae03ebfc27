# cmake -D OUTPUT=file -D "INPUTS=a;b;..." -P Concatenate.cmake
# Writes the inputs, one after another, to OUTPUT.
file(WRITE "${OUTPUT}.part" "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" content)
  file(APPEND "${OUTPUT}.part" "${content}")
endforeach()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
