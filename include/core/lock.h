// Named file locks.
#pragma once
