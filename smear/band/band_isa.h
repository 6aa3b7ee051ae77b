#pragma once
// The band code once per instruction set. Each band_<set>.cpp includes this first, outside any
// target region, so that the shared headers (the rule, the lanes, the plan's reads, the standard
// library) keep the baseline target; then it opens its region and includes band_driver.h, whose
// code lives in an unnamed namespace, one copy per file.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/float4.h"
#include "core/host_device.h"
#include "smear/band/band_entries.h"
#include "smear/band/lane_target.h"
#include "smear/band/lanes.h"
#include "smear/band/plane_layout.h"
#include "smear/band/trail_shapes.h"
#include "smear/composite.h"
#include "smear/plan_rules.h"
#include "smear/smear_band.h"
#include "smear/source_reach.h"
