// Boost.Beast and Asio compiled once, here, in their separate-compilation
// mode (BOOST_BEAST_SEPARATE_COMPILATION and BOOST_ASIO_SEPARATE_COMPILATION,
// set for the whole fanviewweb library in CMakeLists.txt): the transport's
// own file then compiles only the templates it instantiates.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
