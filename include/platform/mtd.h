// Raw flash (MTD) device operations and partition directory.
#pragma once
