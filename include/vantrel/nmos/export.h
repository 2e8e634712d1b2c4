// What libvantrel_nmos exports. The library is built with hidden visibility:
// a function or class of these headers reaches the host only when it carries
// VANTREL_NMOS_EXPORT. Classes the host only reads or derives from declare
// every member, as C++ requires, but export only the marked ones; they export
// no type information either, so a host asks Resource::type() and casts with
// static_cast (and builds without UBSan's vptr check, which needs that
// information).
#pragma once

#define VANTREL_NMOS_EXPORT __attribute__((visibility("default")))
