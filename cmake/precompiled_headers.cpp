// The source ravio_test_pch compiles its precompiled header with; the test
// targets reuse that header (cmake/PrecompiledHeaders.cmake).
