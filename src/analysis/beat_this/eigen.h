#pragma once

// Eigen for the network's arithmetic, under a namespace of its own: in the
// files that include this header first, `Eigen` names
// `kestrun_beat_this_eigen_<instruction set>`. Those files are always
// compiled with optimisation (even in debug builds, where the network would
// otherwise take hours), and once more for each further instruction set the
// build supports (KESTRUN_NETWORK_ISA names it, see network_variants.h), so
// their instances of Eigen's templates must never be merged with the same
// templates compiled elsewhere with other flags. Include nothing that brings
// in Eigen before this header, and keep Eigen types out of the interfaces that
// other files see.

#if defined(EIGEN_WORLD_VERSION)
#error "analysis/beat_this/eigen.h must be included before any other header that includes Eigen"
#endif

// The namespace of the network's arithmetic in this file: isa_base when the
// file is compiled for the build's own target.
#ifndef KESTRUN_NETWORK_ISA
#define KESTRUN_NETWORK_ISA isa_base
#endif

#if defined(__GNUC__) && !defined(__clang__) && defined(__AVX512F__)
// GCC 12 takes some of Eigen's AVX-512 code for reading unset lanes.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define KESTRUN_NETWORK_PASTE_(a, b) a##b
#define KESTRUN_NETWORK_PASTE(a, b) KESTRUN_NETWORK_PASTE_(a, b)
#define Eigen KESTRUN_NETWORK_PASTE(kestrun_beat_this_eigen_, KESTRUN_NETWORK_ISA)

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>
