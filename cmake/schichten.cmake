# The layers of the program, lowest first. A library sees the headers of its
# own folder and of every lower layer, nothing else: an include that points up
# or sideways does not compile. Each library gets a folder of links to just
# those folders as its include path, instead of the whole source tree.
# Folders of one layer are joined by ":".
set(TORVI_SCHICHTEN
    "platform"
    "core"
    "download:dashboard"
    "sdcard:lyra:update"
    "auftrag"
    "app"
    "cli")

# The folders that a library in `ordner` may include from.
function(torvi_sichtbar ordner ergebnis)
    set(sichtbar ${ordner})
    foreach(schicht IN LISTS TORVI_SCHICHTEN)
        string(REPLACE ":" ";" teile "${schicht}")
        if(ordner IN_LIST teile)
            set(${ergebnis} ${sichtbar} PARENT_SCOPE)
            return()
        endif()
        list(APPEND sichtbar ${teile})
    endforeach()
    message(FATAL_ERROR "torvi_sichtbar: ${ordner} is in no layer")
endfunction()

# Gives `ziel` the include path of a library in `ordner`.
function(torvi_schicht ziel ordner)
    torvi_sichtbar(${ordner} sichtbar)
    set(pfad ${CMAKE_BINARY_DIR}/schichten/${ziel})
    file(MAKE_DIRECTORY ${pfad})
    # Links from an earlier configure go first (removing a link never touches its target).
    file(GLOB alte LIST_DIRECTORIES true ${pfad}/*)
    foreach(alt IN LISTS alte)
        file(REMOVE ${alt})
    endforeach()
    foreach(teil IN LISTS sichtbar)
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${teil} ${pfad}/${teil} SYMBOLIC)
    endforeach()
    target_include_directories(${ziel} PUBLIC ${pfad})
endfunction()
