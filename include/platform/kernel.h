// Device kernel interfaces.
#pragma once
