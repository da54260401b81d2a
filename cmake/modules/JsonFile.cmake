# For the release's scripts, which read what configure knows as JSON:
#   diamond_json_string(<variable> <text>)
# sets variable to text as a JSON string.

function(diamond_json_string variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

