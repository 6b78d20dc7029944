// The target that builds the shared precompiled Qt Core header (see
// bnx_create_qt_pch in cmake/BnxHelpers.cmake); it has no code of its own.
