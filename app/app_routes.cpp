#include "kivo_app.h"

namespace kivo {

std::map<QString, RouteBuilder> namedRoutes() {
  std::map<QString, RouteBuilder> routes;
  return routes;
}

}  // namespace kivo
