// Volume table and volume records.
#pragma once
