# The comparison's driver, built against the libraries of the build it sits
# in; and, in the current tree's build only, the writer of the camera files
# of the corpus (it uses the tests' own writers).
add_executable(pw_compare_driver ${PW_COMPARE_DIR}/driver.cpp)
target_link_libraries(pw_compare_driver PRIVATE pw_tools)
target_compile_options(pw_compare_driver PRIVATE -Wall -Wextra)

if(PW_COMPARE_CORPUS)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
  add_executable(pw_compare_corpus ${PW_COMPARE_DIR}/corpus_raw.cpp
    ${PROJECT_SOURCE_DIR}/tests/rawdecode/raw_test_encoder.cpp
    ${PROJECT_SOURCE_DIR}/tests/rawdecode/raw_tiff_writer.cpp)
  target_include_directories(pw_compare_corpus PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(pw_compare_corpus PRIVATE pw_rawdecode GTest::gtest Threads::Threads)
  target_compile_options(pw_compare_corpus PRIVATE -Wall -Wextra)
endif()
