// What the build under test was configured with, as CTest passes it on: the package version
// and the product website's host (which the page shows).
function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the window tests through ctest`);
  return value;
}

export const buildVersion = setting('ZARTO_BUILD_VERSION');
export const buildWebsiteHost = setting('ZARTO_BUILD_WEBSITE_HOST');
