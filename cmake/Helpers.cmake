# add_gtest_dir(<prefix> <dir> <libs...>): every test_*.cpp in <dir> becomes its
# own GoogleTest executable <prefix>_<name>, registered with ctest.
function(add_gtest_dir prefix dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  foreach(_src ${_srcs})
    get_filename_component(_name ${_src} NAME_WE)
    set(_t ${prefix}_${_name})
    add_executable(${_t} ${_src})
    target_link_libraries(${_t} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
    add_test(NAME ${_t} COMMAND ${_t})
  endforeach()
endfunction()

# add_qtest_dir(<prefix> <dir> <libs...>): every tst_*.cpp in <dir> becomes its
# own Qt Test executable, run on the offscreen platform.
function(add_qtest_dir prefix dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/tst_*.cpp)
  foreach(_src ${_srcs})
    get_filename_component(_name ${_src} NAME_WE)
    set(_t ${prefix}_${_name})
    add_executable(${_t} ${_src})
    target_link_libraries(${_t} PRIVATE ${ARGN} Qt6::Test)
    set_target_properties(${_t} PROPERTIES AUTOMOC ON)
    add_test(NAME ${_t} COMMAND ${_t})
    set_tests_properties(${_t} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.multimedia*=false")
  endforeach()
endfunction()

