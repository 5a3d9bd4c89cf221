// Holds the tests' precompiled headers; its program runs no test.
