# For the release's scripts, which read what configure knows as JSON:
#   diamond_json_string(<variable> <text>)
# sets variable to text as a JSON string, and
#   diamond_json_file(<file> <name>...)
# writes file as one object, each name's member the value of its variable.

function(diamond_json_string variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(diamond_json_file file)
  set(json "{}")
  foreach(name IN LISTS ARGN)
    diamond_json_string(value "${${name}}")
    string(JSON json SET "${json}" "${name}" "${value}")
  endforeach()
  file(WRITE "${file}" "${json}\n")
endfunction()
