// Core of the approximate-optimization solver: the cost operator and its
// energies, the circuits, the losses and the driver's rules.
#pragma once
#include "circuits.hpp"
#include "driver.hpp"
#include "losses.hpp"
#include "problem.hpp"
#include "solve.hpp"
