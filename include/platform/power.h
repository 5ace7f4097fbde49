// Power controller.
#pragma once
