// Drives the page of `vkz_tool ui` in the system's Chromium, as a user would:
//   node page_test.mjs ADDRESS STEP
// STEP "edit": opens the folder units/, the entry tank.bin, and types 7 over
// its first value as an unsigned integer; "restore": opens the changes view,
// checks the change is listed with its values before and now, and restores
// the entry with its button. Prints one line per thing seen; exits 1 on the
// first that is not as expected.
import puppeteer from "puppeteer-core";

const [address, step] = process.argv.slice(2);
const browser = await puppeteer.launch({
  executablePath: process.env.VKZ_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
});

function expect(what, condition) {
  console.log((condition ? "ok " : "FAILED ") + what);
  if (!condition) process.exitCode = 1;
}

async function rowNamed(page, text) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll("#items tr.item td:first-child")].some((c) => c.textContent === t),
    { timeout: 30000 }, text);
  const cells = await page.$$("#items tr.item td:first-child");
  for (const cell of cells) {
    if ((await cell.evaluate((c) => c.textContent)) === text) return cell;
  }
  return null;
}

async function messageText(page) {
  return page.$eval("#message", (m) => m.textContent);
}

try {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(address, { waitUntil: "networkidle0" });
  expect("the top folder lists units/", (await rowNamed(page, "units/")) !== null);
  if (step === "edit") {
    await (await rowNamed(page, "units/")).click();
    await (await rowNamed(page, "tank.bin")).click();
    await page.waitForSelector("td.value[data-kind=uint]");
    const first = await page.$("td.value[data-kind=uint][data-offset='0']");
    await first.click();
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyA");
    await page.keyboard.up("Control");
    await page.keyboard.type("7");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#message").textContent.includes("writing 7 instead of"),
                               { timeout: 30000 });
    const said = await messageText(page);
    expect("the command's own lines are shown: " + JSON.stringify(said), /^wrote to arch datafile\.vkz at offset \d+\nwriting 7 instead of -?\d+ in archive units\/tank\.bin file datafile\.vkz at offset 0\n$/.test(said));
    await page.waitForFunction(() => document.querySelector("td.value[data-kind=uint][data-offset='0']").textContent === "7",
                               { timeout: 30000 });
    expect("the value now reads 7", true);
  } else if (step === "restore") {
    await page.click("#show-changes");
    await page.waitForFunction(() => [...document.querySelectorAll("#panel td")].some((c) => c.textContent === "units/tank.bin"),
                               { timeout: 30000 });
    const row = await page.$$eval("#panel tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    expect("the change is listed with its values: " + JSON.stringify(row), row.some((cells) => cells[0] === "units/tank.bin" && cells[1] === "0" && cells[3] === "7"));
    const button = await page.$("#panel button");
    await button.click();
    await page.waitForFunction(() => document.querySelector("#message").textContent.includes("restored 1 values"),
                               { timeout: 30000 });
    expect("restore's own lines are shown", (await messageText(page)).endsWith("restored 1 values\n"));
  }
  expect("no script error: " + JSON.stringify(errors), errors.length === 0);
} catch (error) {
  console.log("FAILED " + error);
  process.exitCode = 1;
} finally {
  await browser.close();
}
