# Helpers shared by the source areas and the tests.
#
# Layers: each area builds a core library kx_<area> that knows no widgets; an area with
# dialogs or widgets builds them into kx_<area>_ui beside it, from the same folder. Drivers
# (src/cameras/<family>/) are core libraries that depend on the camera core; the factory
# target kx_camerafactory depends on the drivers. kx_check_layers runs once the whole tree is
# read and stops the configure step when a core library reaches Qt5::Widgets (or kx_common
# reaches Qt5::Gui), when a core library links a UI library, when a driver's library links
# another driver's library, when a library other than the factory links a driver's library,
# when a library links one of a higher layer (KX_LAYER_ORDER), or
# when the libraries form a link cycle other than the one declared with kx_declare_link_cycle.
# It also stops on an #include of a file of a library the including library does not link
# (cmake/KadrixIncludeCheck.cmake, also a CTest test for edits made after the configure step).

include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/KadrixIncludeCheck.cmake)

# The libraries compile their sources in batches of a few files each (one translation unit per
# batch): most of a small source's compile time is the headers it shares with its neighbours.
# A source that cannot share a batch (a clash of file-local names) sets the source property
# SKIP_UNITY_BUILD_INCLUSION. The tests are one source each and unaffected.
option(KX_UNITY_BUILD "Compile each library's sources in batches" ON)

# Libraries a core library must never reach, directly or through another library.
set(KX_CORE_FORBIDDEN Qt5::Widgets Qt5::QuickWidgets)

# The layers, lowest first: a library links only libraries of its own layer or lower ones
# (the declared link cycle aside). A library's place is found by, in this order: its target
# name; "<area>_ui" for a UI library; its area, the first folder under src/ ("drivers" for a
# library in src/cameras/<family>/). A library found nowhere stops the configure step too.
# The live area's decoders sit low, since every camera offers a stream; its preview window
# shows a camera, so it comes after the cameras. The drivers come after media: their media
# managers and items derive from the media area's.
set(KX_LAYER_ORDER
  "common"
  "storage models"
  "fields live"
  "cameras"
  "media"
  "drivers kx_camerafactory"
  "live_ui"
  "scripting"
  "automation"
  "desktop")

# kx_add_library(<target> [UI] [NO_GUI] SOURCES <files>... [PUBLIC <targets>...] [PRIVATE <targets>...])
# One static library of the project. UI marks a library of dialogs and widgets; NO_GUI a core
# library that must not reach Qt5::Gui either. Dependencies are PRIVATE unless a header of the
# library exposes them.
function(kx_add_library target)
  cmake_parse_arguments(L "UI;NO_GUI" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${L_SOURCES})
  set_property(TARGET ${target} PROPERTY UNITY_BUILD ${KX_UNITY_BUILD})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC Qt5::Core ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  if(L_UI)
    set_property(TARGET ${target} PROPERTY KX_LAYER ui)
  else()
    set_property(TARGET ${target} PROPERTY KX_LAYER core)
  endif()
  set(_forbidden ${KX_CORE_FORBIDDEN})
  if(L_NO_GUI)
    list(APPEND _forbidden Qt5::Gui)
  endif()
  set_property(TARGET ${target} PROPERTY KX_FORBIDDEN ${_forbidden})
  # A library made in src/cameras/<family>/ belongs to that driver.
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/src/cameras ${CMAKE_CURRENT_SOURCE_DIR})
  if(_rel MATCHES "^([^./][^/]*)")
    set_property(TARGET ${target} PROPERTY KX_DRIVER ${CMAKE_MATCH_1})
  endif()
  set_property(GLOBAL APPEND PROPERTY KX_LIBRARIES ${target})
endfunction()

# kx_add_area(<area> [PUBLIC <targets>...] [PRIVATE <targets>...] [DEPENDS <targets>...]
#             [UI <file globs>...] [UI_PUBLIC <targets>...] [UI_PRIVATE <targets>...]
#             [EXCLUDE <file globs>...] [EXTRA_SOURCES <files>...] [UI_EXTRA_SOURCES <files>...]
#             [WIDGETS] [NO_GUI])
# Builds this folder's *.cpp/*.h/*.qrc/*.ui (not subfolders) into kx_<area>. Files matching a
# UI glob (e.g. "fieldeditdialog.*") go into kx_<area>_ui instead, which links kx_<area>;
# EXCLUDE leaves files to another target of the folder. WIDGETS makes kx_<area> itself a UI
# library (the desktop). DEPENDS is PUBLIC.
function(kx_add_area area)
  cmake_parse_arguments(A "WIDGETS;NO_GUI" ""
    "PUBLIC;PRIVATE;DEPENDS;UI;UI_PUBLIC;UI_PRIVATE;EXCLUDE;EXTRA_SOURCES;UI_EXTRA_SOURCES" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  set(_ui_sources)
  foreach(pattern ${A_UI})
    file(GLOB _matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    if(NOT _matched)
      message(FATAL_ERROR "kx_add_area(${area}): UI pattern '${pattern}' matches no file")
    endif()
    list(APPEND _ui_sources ${_matched})
  endforeach()
  foreach(pattern ${A_EXCLUDE})
    file(GLOB _matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(REMOVE_ITEM _sources ${_matched})
  endforeach()
  if(_ui_sources)
    list(REMOVE_ITEM _sources ${_ui_sources})
  endif()

  set(_flags)
  if(A_WIDGETS)
    list(APPEND _flags UI)
  endif()
  if(A_NO_GUI)
    list(APPEND _flags NO_GUI)
  endif()
  kx_add_library(kx_${area} ${_flags} SOURCES ${_sources} ${A_EXTRA_SOURCES}
    PUBLIC ${A_PUBLIC} ${A_DEPENDS} PRIVATE ${A_PRIVATE})
  if(_ui_sources OR A_UI_EXTRA_SOURCES)
    kx_add_library(kx_${area}_ui UI SOURCES ${_ui_sources} ${A_UI_EXTRA_SOURCES}
      PUBLIC kx_${area} ${A_UI_PUBLIC} PRIVATE ${A_UI_PRIVATE})
  endif()
endfunction()

# kx_declare_link_cycle(<from> <to>)
# The one place where two libraries may need each other: adds the link from -> to (the other
# direction is an ordinary dependency of <to>) and lets the linker repeat both.
function(kx_declare_link_cycle from to)
  target_link_libraries(${from} PUBLIC ${to})
  set_property(TARGET ${from} ${to} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  set_property(GLOBAL APPEND PROPERTY KX_DECLARED_CYCLE_EDGES "${from}>${to}")
endfunction()

# The libraries one target links, directly; generator expressions that only select or wrap
# a target are resolved, others are dropped.
function(_kx_direct_links target out)
  get_target_property(_type ${target} TYPE)
  get_target_property(_imported ${target} IMPORTED)
  if(_type STREQUAL "INTERFACE_LIBRARY" OR _imported)
    get_target_property(_links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(_links ${target} LINK_LIBRARIES)
  endif()
  set(_result)
  if(_links)
    foreach(item ${_links})
      if(item MATCHES "^\\$<TARGET_NAME_IF_EXISTS:([^>]+)>$")
        set(item ${CMAKE_MATCH_1})
      elseif(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(item ${CMAKE_MATCH_1})
      endif()
      if(TARGET ${item})
        get_target_property(_aliased ${item} ALIASED_TARGET)
        if(_aliased)
          set(item ${_aliased})
        endif()
        list(APPEND _result ${item})
      endif()
    endforeach()
  endif()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# Every target reachable from <target> through links; with SKIP_DECLARED, the declared cycle
# edges are not followed.
function(_kx_link_closure target out)
  cmake_parse_arguments(C "SKIP_DECLARED" "" "" ${ARGN})
  get_property(_declared GLOBAL PROPERTY KX_DECLARED_CYCLE_EDGES)
  set(_seen)
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _current)
    _kx_direct_links(${_current} _next)
    foreach(n ${_next})
      if(C_SKIP_DECLARED AND "${_current}>${n}" IN_LIST _declared)
        continue()
      endif()
      if(NOT n IN_LIST _seen)
        list(APPEND _seen ${n})
        list(APPEND _todo ${n})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# The libraries whose headers <target> may include: what it links directly and, from there,
# what those pass on through their public (interface) links.
function(_kx_usable_links target out)
  _kx_direct_links(${target} _todo)
  set(_seen ${_todo})
  while(_todo)
    list(POP_FRONT _todo _current)
    get_target_property(_links ${_current} INTERFACE_LINK_LIBRARIES)
    if(NOT _links)
      continue()
    endif()
    foreach(item ${_links})
      if(item MATCHES "^\\$<TARGET_NAME_IF_EXISTS:([^>]+)>$")
        set(item ${CMAKE_MATCH_1})
      endif()
      if(NOT TARGET ${item})
        continue()  # also drops $<LINK_ONLY:...>, a private link of a static library
      endif()
      get_target_property(_aliased ${item} ALIASED_TARGET)
      if(_aliased)
        set(item ${_aliased})
      endif()
      if(NOT item IN_LIST _seen)
        list(APPEND _seen ${item})
        list(APPEND _todo ${item})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# The index in KX_LAYER_ORDER of <lib>'s layer, empty when it has none.
function(_kx_layer_index lib out)
  get_target_property(_dir ${lib} SOURCE_DIR)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/src ${_dir})
  string(REGEX MATCH "^[^/]+" _area "${_rel}")
  get_target_property(_driver ${lib} KX_DRIVER)
  if(_driver)
    set(_area drivers)
  endif()
  set(_names ${lib})
  get_target_property(_layer ${lib} KX_LAYER)
  if(_layer STREQUAL "ui")
    list(APPEND _names ${_area}_ui)
  endif()
  list(APPEND _names ${_area})
  foreach(name ${_names})
    set(_index 0)
    foreach(level ${KX_LAYER_ORDER})
      string(REPLACE " " ";" _members "${level}")
      if(name IN_LIST _members)
        set(${out} ${_index} PARENT_SCOPE)
        return()
      endif()
      math(EXPR _index "${_index} + 1")
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Writes what the include check needs (build/kx_layers.cmake) and runs it.
function(_kx_check_layer_includes errors_var)
  get_property(_libs GLOBAL PROPERTY KX_LIBRARIES)
  set(KX_SRC_DIR ${PROJECT_SOURCE_DIR}/src)
  set(KX_LAYER_LIBS ${_libs})
  set(_data "set(KX_SRC_DIR \"${KX_SRC_DIR}\")\nset(KX_LAYER_LIBS \"${_libs}\")\n")
  foreach(lib ${_libs})
    get_target_property(_sources ${lib} SOURCES)
    get_target_property(_dir ${lib} SOURCE_DIR)
    set(_files)
    foreach(f ${_sources})
      get_filename_component(f ${f} ABSOLUTE BASE_DIR ${_dir})
      string(FIND "${f}" "${KX_SRC_DIR}/" _at)
      if(_at EQUAL 0)
        list(APPEND _files ${f})
      endif()
    endforeach()
    _kx_usable_links(${lib} _usable)
    set(KX_SOURCES_${lib} ${_files})
    set(KX_USABLE_${lib} ${_usable})
    string(APPEND _data "set(KX_SOURCES_${lib} \"${_files}\")\nset(KX_USABLE_${lib} \"${_usable}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/kx_layers.cmake CONTENT "${_data}" @ONLY)
  kx_check_includes(_include_errors)
  set(${errors_var} ${${errors_var}} ${_include_errors} PARENT_SCOPE)
endfunction()

function(kx_check_layers)
  get_property(_libs GLOBAL PROPERTY KX_LIBRARIES)
  get_property(_declared GLOBAL PROPERTY KX_DECLARED_CYCLE_EDGES)
  set(_errors)
  foreach(lib ${_libs})
    get_target_property(_layer ${lib} KX_LAYER)
    _kx_layer_index(${lib} _index)
    if(_index STREQUAL "")
      list(APPEND _errors "${lib} has no place in KX_LAYER_ORDER (cmake/Kadrix.cmake)")
    else()
      _kx_direct_links(${lib} _direct)
      foreach(other ${_direct})
        if(other IN_LIST _libs AND NOT "${lib}>${other}" IN_LIST _declared)
          _kx_layer_index(${other} _other_index)
          if(NOT _other_index STREQUAL "" AND _other_index GREATER _index)
            list(GET KX_LAYER_ORDER ${_index} _here)
            list(GET KX_LAYER_ORDER ${_other_index} _there)
            list(APPEND _errors "${lib} (layer \"${_here}\") links ${other} of the higher layer \"${_there}\"")
          endif()
        endif()
      endforeach()
    endif()
    _kx_link_closure(${lib} _closure)
    get_target_property(_driver ${lib} KX_DRIVER)
    if(_driver)
      foreach(other ${_closure})
        if(other IN_LIST _libs)
          get_target_property(_other_driver ${other} KX_DRIVER)
          if(_other_driver AND NOT _other_driver STREQUAL _driver)
            list(APPEND _errors "${lib} is a library of the ${_driver} driver but links ${other} of the ${_other_driver} driver")
          endif()
        endif()
      endforeach()
    elseif(NOT lib STREQUAL "kx_camerafactory")
      # The rest of the program makes its cameras through the factory and names no driver.
      _kx_direct_links(${lib} _direct)
      foreach(other ${_direct})
        if(other IN_LIST _libs)
          get_target_property(_other_driver ${other} KX_DRIVER)
          if(_other_driver)
            list(APPEND _errors "${lib} links ${other} of the ${_other_driver} driver: only kx_camerafactory links the drivers")
          endif()
        endif()
      endforeach()
    endif()
    if(_layer STREQUAL "core")
      get_target_property(_forbidden ${lib} KX_FORBIDDEN)
      foreach(f ${_forbidden})
        if(f IN_LIST _closure)
          list(APPEND _errors "${lib} is a core library but links ${f}")
        endif()
      endforeach()
      foreach(other ${_closure})
        if(other IN_LIST _libs)
          get_target_property(_other_layer ${other} KX_LAYER)
          if(_other_layer STREQUAL "ui")
            list(APPEND _errors "${lib} is a core library but links the UI library ${other}")
          endif()
        endif()
      endforeach()
    endif()
    _kx_link_closure(${lib} _acyclic SKIP_DECLARED)
    if(lib IN_LIST _acyclic)
      list(APPEND _errors "${lib} is part of an undeclared link cycle")
    endif()
  endforeach()
  _kx_check_layer_includes(_errors)
  if(_errors)
    list(JOIN _errors "\n  " _text)
    message(FATAL_ERROR "Library layers broken:\n  ${_text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kx_check_layers)

# Precompiled headers. Most of a translation unit's compile time here goes into Qt's own
# headers, so the ones the code uses most are compiled once per kind of target and reused:
# each target takes the set of the Qt modules it reaches and no more, so that a source using a
# class of a module its target does not link fails to compile. GCC reuses one precompiled set
# across the targets of a kind and module group (it checks only the macros the headers read,
# and -Winvalid-pch reports a set it cannot use); with other compilers each library gets a set
# of its own.
option(KX_PRECOMPILED_HEADERS "Precompile the Qt headers the libraries and tests use most" ON)
set(KX_PCH_CORE
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QVector>
  <QtCore/QHash> <QtCore/QMap> <QtCore/QSet> <QtCore/QVariant> <QtCore/QStringList>
  <QtCore/QPointer> <QtCore/QTimer> <QtCore/QElapsedTimer> <QtCore/QDateTime> <QtCore/QUrl>
  <QtCore/QUrlQuery> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonArray>
  <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QDir> <QtCore/QBuffer> <QtCore/QThread>
  <QtCore/QLoggingCategory> <QtCore/QRegularExpression> <QtCore/QCoreApplication>
  <QtCore/QSettings> <QtCore/QProcess> <QtCore/QSharedPointer> <QtCore/QMetaObject>
  <QtCore/QAbstractItemModel> <QtCore/QDebug> <memory> <functional> <vector> <map>)
set(KX_PCH_GUI <QtGui/QImage> <QtGui/QPainter> <QtGui/QColor> <QtGui/QIcon>)
set(KX_PCH_WIDGETS
  <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QLabel> <QtWidgets/QPushButton>
  <QtWidgets/QLineEdit> <QtWidgets/QComboBox> <QtWidgets/QCheckBox> <QtWidgets/QSpinBox>
  <QtWidgets/QDialogButtonBox> <QtWidgets/QMessageBox> <QtWidgets/QBoxLayout>
  <QtWidgets/QAction> <QtWidgets/QMenu> <QtWidgets/QPlainTextEdit> <QtWidgets/QApplication>)
set(KX_PCH_NETWORK
  <QtNetwork/QTcpSocket> <QtNetwork/QTcpServer> <QtNetwork/QHostAddress>
  <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply> <QtNetwork/QNetworkRequest>)
set(KX_PCH_TEST <QtTest/QtTest> <QtTest/QSignalSpy> <QtCore/QTemporaryDir>)
if(KX_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()

# The precompiled set for <kind> and the Qt modules in <modules>: a host target that compiles
# nothing else, made the first time it is asked for.
function(_kx_pch_host kind modules out)
  list(JOIN modules "_" _host)
  string(TOLOWER "kx_pch_${kind}_core_${_host}" _host)
  string(REGEX REPLACE "_$" "" _host "${_host}")
  if(NOT TARGET ${_host})
    set(_source ${PROJECT_BINARY_DIR}/kx_pch/${_host}.cpp)
    file(CONFIGURE OUTPUT ${_source} CONTENT "// Only the precompiled headers of ${_host}.\n")
    add_library(${_host} OBJECT EXCLUDE_FROM_ALL ${_source})
    set_target_properties(${_host} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    set(_libs Qt5::Core)
    foreach(m ${modules})
      if(Test IN_LIST modules)
        list(APPEND _libs Qt5::${m})
      else()
        # Without QtTest: the modules' headers without their definitions (only QtTest's
        # headers read them), which GCC would otherwise ask of every target using the set.
        target_include_directories(${_host} PRIVATE
          $<TARGET_PROPERTY:Qt5::${m},INTERFACE_INCLUDE_DIRECTORIES>)
      endif()
    endforeach()
    target_link_libraries(${_host} PRIVATE ${_libs})
    if(kind STREQUAL "TEST")
      target_compile_options(${_host} PRIVATE ${KX_TEST_COMPILE_OPTIONS})
    endif()
    _kx_pch_headers("${modules}" _headers)
    target_precompile_headers(${_host} PRIVATE ${_headers})
  endif()
  set(${out} ${_host} PARENT_SCOPE)
endfunction()

function(_kx_pch_headers modules out)
  set(_headers ${KX_PCH_CORE})
  foreach(m Gui Widgets Network Test)
    if(m IN_LIST modules)
      string(TOUPPER ${m} _m)
      list(APPEND _headers ${KX_PCH_${_m}})
    endif()
  endforeach()
  set(${out} ${_headers} PARENT_SCOPE)
endfunction()

# Every C++ library and program of the tree, read once the whole tree is: those built with the
# tests' compile options (KX_TEST_COMPILE_OPTIONS) take the tests' set, those without options
# of their own the libraries' set; a target with other options of its own is left as it is.
function(_kx_apply_precompiled_headers)
  if(NOT KX_PRECOMPILED_HEADERS)
    return()
  endif()
  set(_dirs ${PROJECT_SOURCE_DIR})
  set(_targets)
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    get_property(_here DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _dirs ${_sub})
    list(APPEND _targets ${_here})
  endwhile()
  foreach(target ${_targets})
    get_target_property(_type ${target} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # The target's own options: what it has beyond its folder's (add_compile_options).
    get_target_property(_options ${target} COMPILE_OPTIONS)
    get_target_property(_dir ${target} SOURCE_DIR)
    get_property(_folder_options DIRECTORY ${_dir} PROPERTY COMPILE_OPTIONS)
    string(LENGTH "${_folder_options}" _length)
    if(_options AND _length GREATER 0)
      string(FIND "${_options}" "${_folder_options}" _at)
      if(_at EQUAL 0)
        string(SUBSTRING "${_options}" ${_length} -1 _options)
        string(REGEX REPLACE "^;" "" _options "${_options}")
      endif()
    endif()
    if(NOT _options)
      set(kind LIBRARY)
    elseif("${_options}" STREQUAL "${KX_TEST_COMPILE_OPTIONS}")
      set(kind TEST)
    else()
      continue()
    endif()
    # The Qt modules whose definitions (QT_GUI_LIB, ...) reach the target.
    _kx_usable_links(${target} _reached)
    if(NOT Qt5::Core IN_LIST _reached)
      continue()
    endif()
    set(_modules)
    foreach(m Gui Widgets Network Test)
      if(Qt5::${m} IN_LIST _reached)
        list(APPEND _modules ${m})
      endif()
    endforeach()
    if(kind STREQUAL "TEST" AND _type STREQUAL "EXECUTABLE")
      # A test includes its own moc file, which mostly leaves the target's moc collection
      # empty: loading the precompiled headers would cost more there than they save.
      get_target_property(_bin ${target} BINARY_DIR)
      set_source_files_properties(${_bin}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # One set per group of modules: a set force-includes its headers, so a set with more
      # modules than the target links would let its sources use classes it cannot link.
      _kx_pch_host(${kind} "${_modules}" _host)
      target_precompile_headers(${target} REUSE_FROM ${_host})
    elseif(_type STREQUAL "STATIC_LIBRARY")
      # A set of its own pays off only for a target of many sources; a program here has few.
      _kx_pch_headers("${_modules}" _headers)
      target_precompile_headers(${target} PRIVATE ${_headers})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _kx_apply_precompiled_headers)

# Test code needs no full optimisation nor full debug information (the libraries it tests keep
# theirs); QTest's macros make both expensive. Also for the tests' own support libraries. -Og
# compiles them about a sixth faster than -O1, also with AddressSanitizer.
set(KX_TEST_COMPILE_OPTIONS -Og -g1)

# kx_add_test_library(<target> SOURCES <files>... [PUBLIC <targets>...] [PRIVATE <targets>...])
# A static library of test support (stub cameras, fakes), built once for every test using it.
function(kx_add_test_library target)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${L_SOURCES})
  set_property(TARGET ${target} PROPERTY UNITY_BUILD ${KX_UNITY_BUILD})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PUBLIC Qt5::Core ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  target_compile_options(${target} PRIVATE ${KX_TEST_COMPILE_OPTIONS})
endfunction()

# kx_add_test(<name> SOURCES <files>... [LIBS <targets>...] [ENV <VAR=value>...] [XVFB] [BUILD_DATA]
#             [TIMEOUT <s>])
# One Qt Test executable, registered with CTest. Tests run headless (offscreen, software
# Quick back end); XVFB runs it under a real X server instead. BUILD_DATA: the program's files
# (help pages, demonstration video) come from the build folder, compiled into the test
# (kxtest::useBuildData), so that it runs the same outside ctest.
function(kx_add_test name)
  cmake_parse_arguments(T "XVFB;BUILD_DATA" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test kx_testsupport ${T_LIBS})
  target_compile_options(${name} PRIVATE ${KX_TEST_COMPILE_OPTIONS})
  if(T_BUILD_DATA)
    target_compile_definitions(${name} PRIVATE "KX_TEST_WEB_BASE=\"file://${PROJECT_BINARY_DIR}\"")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Under a sanitizer a suite runs several times slower, and on two busy cores several of them
  # took close to five minutes with nothing wrong: their hang guard is at least 15 minutes.
  if(KX_SANITIZE AND T_TIMEOUT LESS 900)
    set(T_TIMEOUT 900)
  endif()
  if(T_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:${name}>)
    set(_env "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(_env "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
  endif()
  if(KX_SANITIZE STREQUAL "address")
    # Qt's platform plugins keep some objects until exit; those leaks are not ours.
    list(APPEND _env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
    if(T_XVFB)
      # The X11 plugin's leaks are only recognisable with full stacks (tests/support/lsan.supp).
      list(APPEND _env "ASAN_OPTIONS=fast_unwind_on_malloc=0")
    endif()
  endif()
  # The suite's time-out is its hang guard: Qt Test's own per-function watchdog (5 minutes)
  # would otherwise cut a slow but sound function short on a busy machine under a sanitizer.
  math(EXPR _function_timeout_ms "${T_TIMEOUT} * 1000")
  list(APPEND _env "QTEST_FUNCTION_TIMEOUT=${_function_timeout_ms}")
  # Screenshots and other output to look at go into the test's own folder (kxtest::outputPath).
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/output/${name})
  list(APPEND _env "KX_TEST_OUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}/output/${name}")
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${_env};QT_LOGGING_RULES=qt.qpa.*=false;${T_ENV}"
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}")
endfunction()
