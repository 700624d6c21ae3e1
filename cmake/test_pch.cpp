// The one source of kt_test_pch: the target exists to build the test programs' precompiled
// header once (cmake/KtTesting.cmake), which every test program then reuses.
