// Text from a server is never markup: model names, answers, prompts and error texts
// that carry tags, script and quotes show as the very text and run nothing. Such code
// would set window.__pwned; the page reports every write to it back to the test.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  MORVEK_URL, RED, Session, colorOf, eventually, expectText, expectTextMatch, openSection, openStartPage,
  screenshot, selectEndpoint, textsOf,
} from './lib/harness.mjs';

const MODELS = [
  '<img src=x onerror=window.__pwned="model-img">',
  '"><script>window.__pwned="model-script"</script>',
  "'><img src=x onerror=window.__pwned='model-apostrophe'>",
  'it\'s a "model" & <b>bold</b>',
];
const PIECES = [
  '<script>window.__pwned="answer-script"</script>',
  ' <img src=x onerror="window.__pwned=\'answer-img\'">',
  ' it\'s "quoted" & done',
];
const ANSWER = PIECES.join('');
const PROMPT = '<script>window.__pwned="prompt"</script> it\'s "mine" & <i>yours</i>';
// An HTTP reason phrase may hold any visible character.
const REASON = 'Oops <img src=x onerror=window.__pwned="reason"> \'x\' "y" &amp;';
const SERVER_ERROR =
  '<script>window.__pwned="error-script"</script><img src=x onerror=window.__pwned="error-img"> it\'s "bad"';

// Watches the flag in every document of the page's context, across navigations.
async function watchFlag(page) {
  const writes = [];
  await page.context().exposeFunction('__morvekFlagWritten', (v) => { writes.push(v); });
  await page.context().addInitScript(() => {
    let value;
    Object.defineProperty(window, '__pwned', {
      get: () => value,
      set: (v) => { value = v; window.__morvekFlagWritten(String(v)); },
    });
  });
  return async (where) => {
    assert.deepEqual(writes, [], `${where}: text from the server ran as code`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined, `${where}: the flag is set`);
    const injected = await page.evaluate(
      () => document.querySelectorAll('#content img, #content script, #content b, #content i, #model-badge img, ' +
                                      '#model-badge script, #model-badge b').length);
    assert.equal(injected, 0, `${where}: text from the server became elements`);
  };
}

describe('hostile text', () => {
  let s;
  before(async () => {
    s = await Session.start({
      fake: true,
      script: {
        models: MODELS, pieces: PIECES, prompt_eval_count: 5, eval_count: 7,
        replies: {
          '/bad/api/tags': { status: 500, reason: REASON, body: '{}' },
          '/bad/api/generate': { status: 500, body: JSON.stringify({ error: SERVER_ERROR }) },
        },
      },
    });
  });
  after(() => s?.close());

  // Without this the other tests could not fail: the same payloads, swapped in as
  // markup, do trip the watch.
  it('would notice markup that runs', { timeout: 30_000 }, () => s.run('hostile-control', async (page) => {
    const writes = [];
    await page.context().exposeFunction('__morvekFlagWritten', (v) => { writes.push(v); });
    await page.context().addInitScript(() => {
      Object.defineProperty(window, '__pwned', { set: (v) => window.__morvekFlagWritten(String(v)) });
    });
    await page.route('**/api/stats', (route) => route.fulfill({
      body: '<img src=x onerror=window.__pwned="img"><script>window.__pwned="script"</script>',
    }));
    await openStartPage(page);
    await page.getByRole('button', { name: 'Статистика', exact: true }).click();
    await eventually(() => writes.length >= 2);
    assert.deepEqual(writes.sort(), ['img', 'script'], 'the watch missed code that ran');
  }));

  it('model names show as text in the picker, and the chosen one on the console page and the badge',
     { timeout: 30_000 }, () => s.run('hostile-models', async (page) => {
    const check = await watchFlag(page);
    await openStartPage(page);
    await openSection(page, 'LLM Models', 'Подключение к Ollama');
    await page.locator('#content input[name="host"]').fill(s.fake.url);
    await page.getByRole('button', { name: 'Получить модели', exact: true }).click();
    await expectText(page, '#content h2', `Модели на ${s.fake.url}`);
    assert.deepEqual(await textsOf(page, '#content option'), MODELS);
    assert.deepEqual(await page.locator('#content option').evaluateAll((opts) => opts.map((o) => o.value)),
                     MODELS);
    await check('picker');
    await screenshot(page, 'hostile-1-picker');

    // The chosen name travels back through the form and must arrive exactly as listed.
    await page.locator('#content select[name="model"]').selectOption({ index: 1 });
    await page.getByRole('button', { name: 'Выбрать', exact: true }).click();
    await page.waitForURL(`${MORVEK_URL}/api/llm/console`);
    await expectText(page, '#content p strong', MODELS[1]);
    await expectText(page, '#model-badge strong', MODELS[1]);
    await check('console page');
    await screenshot(page, 'hostile-2-console-page');
  }));

  it('answers, prompts and model names show as text in the console, the badge and History',
     { timeout: 30_000 }, () => s.run('hostile-answer', async (page) => {
    const check = await watchFlag(page);
    await selectEndpoint(s.fake.url, MODELS[3]);
    await openStartPage(page);
    await expectText(page, '#model-badge strong', MODELS[3]);
    await openSection(page, 'LLM Console', 'LLM Console');
    await expectText(page, '#content p strong', MODELS[3]);
    await page.locator('#content textarea[name="prompt"]').fill(PROMPT);
    await page.getByRole('button', { name: 'Отправить', exact: true }).click();
    await expectText(page, '#llm-output pre', ANSWER);
    await check('console answer');
    await screenshot(page, 'hostile-3-answer');

    await openSection(page, 'LLM History', 'LLM History');
    const newest = page.locator('#content li').first();
    assert.equal((await newest.locator('div').nth(1).textContent()).trim(), `Модель: ${MODELS[3]}`);
    assert.deepEqual(await newest.locator('pre').allTextContents(), [PROMPT, ANSWER]);
    await check('history');
    await screenshot(page, 'hostile-4-history');
  }));

  it('error texts show as text in the picker and the console', { timeout: 30_000 },
     () => s.run('hostile-errors', async (page) => {
    const check = await watchFlag(page);
    await openStartPage(page);
    await openSection(page, 'LLM Models', 'Подключение к Ollama');
    await page.locator('#content input[name="host"]').fill(`${s.fake.url}/bad`);
    await page.getByRole('button', { name: 'Получить модели', exact: true }).click();
    await expectText(page, '#content p', `Ошибка подключения: Ollama вернула статус 500 ${REASON}`);
    assert.equal(await colorOf(page, '#content p'), RED);
    await check('picker error');
    await screenshot(page, 'hostile-5-picker-error');

    await selectEndpoint(`${s.fake.url}/bad`);
    await openSection(page, 'LLM Console', 'LLM Console');
    await page.locator('#content textarea[name="prompt"]').fill('x');
    await page.getByRole('button', { name: 'Отправить', exact: true }).click();
    const line = await expectTextMatch(page, '#llm-output p', /^Ошибка: /);
    assert.ok(line.includes(SERVER_ERROR), `the server's error text is not shown whole: ${JSON.stringify(line)}`);
    await check('console error');
    await screenshot(page, 'hostile-6-console-error');
  }));
});
