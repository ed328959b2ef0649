#pragma once

// Eigen for the network's arithmetic, under a namespace of its own: in the
// files that include this header first, `Eigen` names
// `kestrun_beat_this_eigen`. Those files are always compiled with
// optimisation (even in debug builds, where the network would otherwise take
// hours), so their instances of Eigen's templates must never be merged with
// the same templates compiled elsewhere with other flags. Include nothing that
// brings in Eigen before this header, and keep Eigen types out of the
// interfaces that other files see.

#if defined(EIGEN_WORLD_VERSION)
#error "analysis/beat_this/eigen.h must be included before any other header that includes Eigen"
#endif

#define Eigen kestrun_beat_this_eigen

#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>
