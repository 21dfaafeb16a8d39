// Boost.JSON compiled once, here, so the program links no JSON library.
#include <boost/json/src.hpp>
