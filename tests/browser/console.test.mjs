// The console as a user works it: a prompt gets its whole answer, History lists the
// exchange newest first, and the two red lines (empty prompt, server gone) show.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import {
  RED, Session, colorOf, expectText, expectTextMatch, openSection, openStartPage, plainGet,
  screenshot, selectEndpoint,
} from './lib/harness.mjs';

const MODEL = 'qwen2.5-coder:1.5b';
// Streamed piece by piece; the console must show them joined, blanks and line breaks kept.
const PIECES = [
  'Проще', ' всего', ' — std::reverse', ' из <algorithm>:\n\n',
  'std::string s = "morvek";\n', 'std::reverse(s.begin(), s.end());\n', '// s == "kevrom"\n\n',
  'Строка', ' меняется', ' на', ' месте,', ' без', ' копии.',
];
const ANSWER = PIECES.join('');
const PROMPTS = ['Как перевернуть строку в C++?', 'А без <algorithm>?\nОдной строкой.'];

async function historyCount() {
  const res = await plainGet('/api/llm/history');
  return (res.body.match(/<li /g) ?? []).length;
}

async function send(page, prompt) {
  const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/llm/query');
  await page.locator('#content textarea[name="prompt"]').fill(prompt);
  await page.getByRole('button', { name: 'Отправить', exact: true }).click();
  await answered;
}

describe('the console', () => {
  let s;
  before(async () => {
    s = await Session.start({
      fake: true,
      script: { models: [MODEL], pieces: PIECES, prompt_eval_count: 12, eval_count: 30 },
    });
    await selectEndpoint(s.fake.url, MODEL);
  });
  after(() => s?.close());

  it('shows the whole answer, and History lists the newest exchange first with its token line',
     { timeout: 30_000 }, () => s.run('console-answer', async (page) => {
    await openStartPage(page);
    await openSection(page, 'LLM Console', 'LLM Console');
    await expectText(page, '#content p strong', MODEL);
    await expectText(page, '#llm-output', 'Ожидание ответа...');

    for (const prompt of PROMPTS) {
      // Both answers read the same: the mark tells the second from the first.
      await page.evaluate(() => {
        for (const el of document.querySelectorAll('#llm-output *')) el.dataset.seen = '1';
      });
      await send(page, prompt);
      await expectText(page, '#llm-output pre:not([data-seen])', ANSWER);
      assert.equal(await page.locator('#llm-output > *').count(), 1, 'the output holds more than the answer');
    }
    await expectText(page, '#model-badge', `Ollama: online Модель: ${MODEL}`, { squash: true });
    await screenshot(page, 'console-1-answer');

    await openSection(page, 'LLM History', 'LLM History');
    const items = page.locator('#content ul > li');
    assert.equal(await items.count(), 2, 'History does not hold the two exchanges');
    const [newest, oldest] = [items.nth(0), items.nth(1)];
    assert.match(await newest.locator('div').nth(0).textContent(), /^\s*🕒 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s*$/);
    assert.equal((await newest.locator('div').nth(1).textContent()).trim(), `Модель: ${MODEL}`);
    assert.deepEqual(await newest.locator('pre').allTextContents(), [PROMPTS[1], ANSWER]);
    assert.equal((await newest.locator('div').last().textContent()).trim(),
                 '🔢 Токены: prompt=12, answer=30, total=42');
    assert.equal(await oldest.locator('pre').first().textContent(), PROMPTS[0]);
    await screenshot(page, 'console-2-history');
  }));

  it('answers an empty prompt with the red line and records nothing', { timeout: 30_000 },
     () => s.run('console-empty', async (page) => {
    const before = await historyCount();
    await openStartPage(page);
    await openSection(page, 'LLM Console', 'LLM Console');
    await send(page, '');
    await expectText(page, '#llm-output', 'Пустой запрос.');
    assert.equal(await colorOf(page, '#llm-output p'), RED);
    assert.equal(await historyCount(), before, 'an empty prompt reached the history');
    await screenshot(page, 'console-3-empty-prompt');
  }));

  // Stops the fake, so it comes last.
  it('with the server stopped, shows the red error line and the offline badge', { timeout: 30_000 },
     () => s.run('console-server-gone', async (page) => {
    await s.fake.stop();
    const before = await historyCount();
    await openStartPage(page);
    await expectText(page, '#model-badge', `Ollama: offline Модель: ${MODEL}`, { squash: true });
    await openSection(page, 'LLM Console', 'LLM Console');
    await send(page, 'Ты здесь?');
    const line = await expectTextMatch(page, '#llm-output p', /^Ошибка: /);
    assert.ok(line.startsWith(`Ошибка: ошибка запроса к ${s.fake.url}: `) && line.length > 40,
              `the error line does not name the server and the cause: ${JSON.stringify(line)}`);
    assert.equal(await colorOf(page, '#llm-output p'), RED);
    assert.equal(await historyCount(), before, 'a failed prompt reached the history');
    await screenshot(page, 'console-4-server-gone');
  }));
});

// A typical answer: paragraphs of prose, each one long line.
const SENTENCE = 'Строка в C++ хранит свои символы подряд, поэтому её можно перевернуть на месте, ' +
                 'меняя местами первый и последний символ и двигаясь к середине. ';
const PROSE = [0, 1, 2].map(() => SENTENCE.repeat(6).trim()).join('\n\n');

describe('a long answer', () => {
  let s;
  before(async () => {
    s = await Session.start({ fake: true, script: { models: [MODEL], pieces: PROSE.split(/(?<= )/) } });
    await selectEndpoint(s.fake.url, MODEL);
  });
  after(() => s?.close());

  it('wraps inside the window, so the page grows no wider', { timeout: 30_000 },
     () => s.run('console-long-answer', async (page) => {
    assert.ok(PROSE.length > 2500, 'the answer is not long');
    await openStartPage(page);
    await openSection(page, 'LLM Console', 'LLM Console');
    await send(page, 'Расскажи подробно.');
    await expectText(page, '#llm-output pre', PROSE);
    const size = await page.evaluate(() => {
      const pre = document.querySelector('#llm-output pre');
      return {
        page: document.documentElement.scrollWidth, window: window.innerWidth,
        text: pre.scrollWidth, box: pre.clientWidth,
      };
    });
    assert.ok(size.page <= size.window, `the page is ${size.page} px wide in a window of ${size.window} px`);
    // Not merely cut off at the edge: the text itself fits its box.
    assert.ok(size.text <= size.box, `the answer is ${size.text} px wide in a box of ${size.box} px`);
    await screenshot(page, 'console-5-long-answer');
  }));
});
