import { describe, expect, it } from "vitest";

import countries from "../src/countries.json";

// The page's flags and the account-API stand-in's profiles both come from this one list.
describe("the seven countries", () => {
  it("have a flag each, and there is no other flag", () => {
    const flags = Object.keys(import.meta.glob("../public/flags/*.svg"))
      .map((path) => path.slice(-"xx.svg".length, -".svg".length))
      .sort();
    expect(countries.map((c) => c.code.toLowerCase()).sort()).toEqual(flags);
    expect(flags).toHaveLength(7);
  });
});
