# kelvora_packageable_cloud_url(URL OUT): sets OUT to why URL cannot be built into a package
# (empty when it can). A packaged program must reach its cloud over https at a host that is
# not this computer's loopback.
function(kelvora_packageable_cloud_url url out)
  string(TOLOWER "${url}" lowered)
  if(NOT lowered MATCHES "^https://([^/?#]+)$")
    set(${out} "the cloud URL \"${url}\" is not an https origin (https://host[:port])"
        PARENT_SCOPE)
    return()
  endif()
  set(authority "${CMAKE_MATCH_1}")
  if(authority MATCHES "@")
    set(${out} "the cloud URL \"${url}\" carries user information" PARENT_SCOPE)
    return()
  endif()
  # The host without its port; a bracketed IPv6 literal keeps its brackets.
  if(authority MATCHES "^(\\[[^]]*\\])(:[0-9]*)?$")
    set(host "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE ":[0-9]*$" "" host "${authority}")
  endif()
  string(REGEX REPLACE "\\.$" "" host "${host}")
  if(host STREQUAL "" OR host STREQUAL "localhost" OR host MATCHES "\\.localhost$"
     OR host MATCHES "^127\\.[0-9.]+$" OR host MATCHES "^0+(\\.0+)*$"
     OR host MATCHES "^\\[(0*:)*:?0*1\\]$" OR host MATCHES "^\\[::(ffff:)?127\\.[0-9.]+\\]$"
     OR host STREQUAL "[::]")
    set(${out} "the cloud URL \"${url}\" names this computer's loopback, not a cloud service"
        PARENT_SCOPE)
    return()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()
